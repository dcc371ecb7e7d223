// FreeImage.h for the page's build: only the names the header-first damage checks
// (decode/ofPictureDamage.cpp, decode/ofImageSource.cpp) use, so those two files
// compile to WebAssembly unchanged. No decoder comes with it: the browser decodes.
#pragma once

#define DLL_CALLCONV

typedef void* fi_handle;
typedef unsigned(DLL_CALLCONV* FI_ReadProc)(void* buffer, unsigned size, unsigned count, fi_handle handle);
typedef unsigned(DLL_CALLCONV* FI_WriteProc)(void* buffer, unsigned size, unsigned count, fi_handle handle);
typedef int(DLL_CALLCONV* FI_SeekProc)(fi_handle handle, long offset, int origin);
typedef long(DLL_CALLCONV* FI_TellProc)(fi_handle handle);

struct FreeImageIO {
    FI_ReadProc read_proc;
    FI_WriteProc write_proc;
    FI_SeekProc seek_proc;
    FI_TellProc tell_proc;
};

enum FREE_IMAGE_FORMAT {
    FIF_UNKNOWN = -1, FIF_BMP = 0, FIF_ICO, FIF_JPEG, FIF_JNG, FIF_KOALA, FIF_IFF, FIF_MNG, FIF_PBM, FIF_PBMRAW,
    FIF_PCD, FIF_PCX, FIF_PGM, FIF_PGMRAW, FIF_PNG, FIF_PPM, FIF_PPMRAW, FIF_RAS, FIF_TARGA, FIF_TIFF, FIF_WBMP,
    FIF_PSD, FIF_CUT, FIF_XBM, FIF_XPM, FIF_DDS, FIF_GIF, FIF_HDR, FIF_FAXG3, FIF_SGI, FIF_EXR, FIF_J2K, FIF_JP2,
    FIF_PFM, FIF_PICT, FIF_RAW, FIF_WEBP, FIF_JXR
};
