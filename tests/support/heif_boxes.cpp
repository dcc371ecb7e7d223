// heif_boxes: ISO base media boxes, big-endian: ftyp, then meta (hdlr, pitm, iinf
// with one infe per item, iref 'dimg' from the grid to its tiles, iprp with the
// properties and their associations, iloc pointing into mdat), then mdat.
#include "heif_boxes.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {
using Bytes = std::vector<unsigned char>;

uint32_t be32(const unsigned char* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (p[2] << 8) | p[3]; }
// Reads an n-byte big-endian number, n from 0 to 8. A width of 0 gives 0, which is what an absent
// iloc field means.
uint64_t beN(const unsigned char* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}
void put16(Bytes& b, unsigned v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); }
void put32(Bytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }

// The size field counts its own eight header bytes: a payload of 4 bytes gives 12. type must have
// four characters.
Bytes box(const char* type, const Bytes& payload) {
    Bytes b;
    put32(b, static_cast<uint32_t>(payload.size() + 8));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
// A box whose payload opens with a version byte and 24 bits of flags. Readers must skip those four
// bytes before the fields or child boxes.
Bytes fullBox(const char* type, uint8_t version, uint32_t flags, const Bytes& payload) {
    Bytes p = {version, uint8_t(flags >> 16), uint8_t(flags >> 8), uint8_t(flags)};
    p.insert(p.end(), payload.begin(), payload.end());
    return box(type, p);
}

// The child boxes of [begin, end): type and payload range.
struct Child {
    std::string type;
    // Offsets into the whole file: start is the header, payload lies eight bytes on, and end is
    // one past the last byte.
    size_t start, payload, end;
};
std::vector<Child> children(const Bytes& f, size_t begin, size_t end) {
    std::vector<Child> out;
    for (size_t at = begin; at + 8 <= end;) {
        const size_t size = be32(&f[at]);
        // Sizes below 8 include the special values 0 (to the end of the file) and 1 (64-bit size),
        // which are not followed. Stopping here also keeps the loop from standing still.
        if (size < 8 || at + size > end) break;
        out.push_back({std::string(reinterpret_cast<const char*>(&f[at + 4]), 4), at, at + 8, at + size});
        at += size;
    }
    return out;
}
// The result points into list, so the list must outlive it. The first match wins; null means there
// is none.
const Child* find(const std::vector<Child>& list, const char* type) {
    for (const Child& c : list)
        if (c.type == type) return &c;
    return nullptr;
}
}  // namespace

// Takes the coded data of the primary item out of a HEIF file, with its decoder configuration and
// size. A missing box gives back an empty tile. The first hvcC and ispe are taken without
// consulting the associations, so the file should hold a single coded picture.
HeifTile heifTileOf(const Bytes& f) {
    HeifTile t;
    const std::vector<Child> top = children(f, 0, f.size());
    const Child* meta = find(top, "meta");
    if (!meta) return t;
    // meta is a full box, so its children begin after four bytes of version and flags.
    const std::vector<Child> in = children(f, meta->payload + 4, meta->end);
    const Child *pitm = find(in, "pitm"), *iloc = find(in, "iloc"), *iprp = find(in, "iprp");
    if (!pitm || !iloc || !iprp) return t;
    const unsigned primary = (f[pitm->payload + 4] << 8) | f[pitm->payload + 5];
    const std::vector<Child> props = children(f, iprp->payload, iprp->end);
    const Child* ipco = find(props, "ipco");
    if (!ipco) return t;
    for (const Child& p : children(f, ipco->payload, ipco->end)) {
        // Copied with its header, because heifGridFile puts it into the new ipco unchanged.
        if (p.type == "hvcC" && t.hvcC.empty()) t.hvcC.assign(f.begin() + p.start, f.begin() + p.end);
        if (p.type == "ispe" && !t.width) t.width = be32(&f[p.payload + 4]), t.height = be32(&f[p.payload + 8]);
    }
    // iloc: sizes of offset, length, base offset (and index), then the items.
    size_t at = iloc->payload;
    const int version = f[at];
    at += 4;
    // Each width is a half byte: 0x44 0x00 means 4-byte offsets and lengths, with no base offset
    // or index.
    const int offsetSize = f[at] >> 4, lengthSize = f[at] & 15, baseSize = f[at + 1] >> 4,
              indexSize = version >= 1 ? f[at + 1] & 15 : 0;
    at += 2;
    // Version 2 widened the item count and the item ids from 16 to 32 bits.
    const unsigned items = version < 2 ? (f[at] << 8) | f[at + 1] : be32(&f[at]);
    at += version < 2 ? 2 : 4;
    for (unsigned i = 0; i < items; ++i) {
        const unsigned id = version < 2 ? (f[at] << 8) | f[at + 1] : be32(&f[at]);
        at += version < 2 ? 2 : 4;
        if (version >= 1) at += 2;  // construction method
        at += 2;                    // data reference index
        const uint64_t base = beN(&f[at], baseSize);
        at += baseSize;
        const unsigned extents = (f[at] << 8) | f[at + 1];
        at += 2;
        // Entries vary in length, so those of other items must be stepped through too in order to
        // find the next one. Several extents of the primary item are joined in order.
        for (unsigned e = 0; e < extents; ++e) {
            at += indexSize;
            const uint64_t offset = beN(&f[at], offsetSize), length = beN(&f[at + offsetSize], lengthSize);
            at += offsetSize + lengthSize;
            if (id == primary) t.data.insert(t.data.end(), f.begin() + base + offset, f.begin() + base + offset + length);
        }
    }
    return t;
}

// Builds a file from coded tiles without re-encoding them. Tiles get ids 1 to n and the grid n +
// 1; a single tile in a 1 x 1 layout is the primary item itself, with no grid. Pass cols x rows
// tiles, row by row. A negative irot or imir leaves that property out.
Bytes heifGridFile(const std::vector<HeifTile>& tiles, int cols, int rows, unsigned outW, unsigned outH, int irot,
                   int imir) {
    const bool grid = !(cols == 1 && rows == 1 && tiles.size() == 1);
    const unsigned n = static_cast<unsigned>(tiles.size());
    const unsigned primary = grid ? n + 1 : 1;
    // Version 0, flags 0 for 16-bit output sizes, then both counts less one: 3 columns by 2 rows
    // gives 0, 0, 1, 2.
    Bytes gridData = {0, 0, uint8_t(rows - 1), uint8_t(cols - 1)};
    put16(gridData, outW);
    put16(gridData, outH);

    // Properties: per tile its hvcC and ispe; then the grid's ispe, irot, imir.
    Bytes ipco;
    for (const HeifTile& t : tiles) {
        ipco.insert(ipco.end(), t.hvcC.begin(), t.hvcC.end());
        Bytes ispe;
        put32(ispe, t.width);
        put32(ispe, t.height);
        const Bytes b = fullBox("ispe", 0, 0, ispe);
        ipco.insert(ipco.end(), b.begin(), b.end());
    }
    // Property indexes start at 1 and follow the order in ipco. Four tiles use 1 to 8, so the next
    // is 9.
    int next = static_cast<int>(2 * n) + 1;
    std::vector<uint8_t> primaryProps;
    if (grid) {
        Bytes ispe;
        put32(ispe, outW);
        put32(ispe, outH);
        const Bytes b = fullBox("ispe", 0, 0, ispe);
        ipco.insert(ipco.end(), b.begin(), b.end());
        primaryProps.push_back(uint8_t(next++));
    } else {
        // The high bit marks a property as essential: hvcC is index 1 with that bit, ispe is plain
        // index 2.
        primaryProps = {0x81, 2};
    }
    if (irot >= 0) {
        const Bytes b = box("irot", {uint8_t(irot)});
        ipco.insert(ipco.end(), b.begin(), b.end());
        // A reader must not ignore a rotation, hence the essential bit. It leaves seven bits for
        // the index, so with all three extra properties at most 62 tiles fit: 2 x 62 + 3 = 127.
        primaryProps.push_back(uint8_t(0x80 | next++));
    }
    if (imir >= 0) {
        const Bytes b = box("imir", {uint8_t(imir)});
        ipco.insert(ipco.end(), b.begin(), b.end());
        primaryProps.push_back(uint8_t(0x80 | next++));
    }
    Bytes ipma;
    put32(ipma, grid ? n + 1 : 1);
    for (unsigned i = 0; i < (grid ? n : 0); ++i) {
        put16(ipma, i + 1);
        // Two associations per tile: for i = 1 they are hvcC at index 3, marked essential, and
        // ispe at index 4.
        ipma.insert(ipma.end(), {2, uint8_t(0x80 | (2 * i + 1)), uint8_t(2 * i + 2)});
    }
    put16(ipma, primary);
    ipma.push_back(uint8_t(primaryProps.size()));
    ipma.insert(ipma.end(), primaryProps.begin(), primaryProps.end());
    Bytes iprp = box("ipco", ipco);
    const Bytes ipmaBox = fullBox("ipma", 0, 0, ipma);
    iprp.insert(iprp.end(), ipmaBox.begin(), ipmaBox.end());
    iprp = box("iprp", iprp);

    Bytes iinf;
    put16(iinf, grid ? n + 1 : 1);
    for (unsigned id = 1; id <= (grid ? n + 1 : 1); ++id) {
        Bytes infe;
        put16(infe, id);
        put16(infe, 0);
        const char* type = grid && id == primary ? "grid" : "hvc1";
        infe.insert(infe.end(), type, type + 4);
        infe.push_back(0);
        const Bytes b = fullBox("infe", 2, grid && id != primary ? 1 : 0, infe);  // tiles hidden
        iinf.insert(iinf.end(), b.begin(), b.end());
    }
    iinf = fullBox("iinf", 0, 0, iinf);
    Bytes iref;
    if (grid) {
        Bytes dimg;
        put16(dimg, primary);
        put16(dimg, n);
        // The order of these references decides which grid cell a tile fills, row by row from the
        // top left.
        for (unsigned i = 1; i <= n; ++i) put16(dimg, i);
        iref = fullBox("iref", 0, 0, box("dimg", dimg));
    }
    Bytes hdlr(4, 0);
    hdlr.insert(hdlr.end(), {'p', 'i', 'c', 't'});
    // Twelve reserved bytes and the terminator of an empty name.
    hdlr.insert(hdlr.end(), 13, 0);
    Bytes pitm;
    put16(pitm, primary);

    // The item data in mdat, in item order; iloc's offsets follow from the sizes.
    std::vector<const Bytes*> data;
    for (const HeifTile& t : tiles) data.push_back(&t.data);
    if (grid) data.push_back(&gridData);
    // Fields have fixed widths, so the box has the same length whatever mdatStart is; the two
    // passes below depend on that.
    const auto ilocBox = [&](size_t mdatStart) {
        Bytes iloc = {0x44, 0x00};
        put16(iloc, static_cast<unsigned>(data.size()));
        // Item data begins after the mdat header. With mdatStart 500 and items of 100 and 60
        // bytes, the offsets are 508 and 608.
        size_t at = mdatStart + 8;
        for (size_t i = 0; i < data.size(); ++i) {
            put16(iloc, static_cast<unsigned>(i + 1));
            put16(iloc, 0);
            put16(iloc, 1);
            put32(iloc, static_cast<uint32_t>(at));
            put32(iloc, static_cast<uint32_t>(data[i]->size()));
            at += data[i]->size();
        }
        return fullBox("iloc", 0, 0, iloc);
    };
    const Bytes ftyp = box("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'});
    const auto metaBox = [&](size_t mdatStart) {
        Bytes m = fullBox("hdlr", 0, 0, hdlr);
        for (const Bytes& b : {fullBox("pitm", 0, 0, pitm), iinf, iref, iprp, ilocBox(mdatStart)})
            m.insert(m.end(), b.begin(), b.end());
        return fullBox("meta", 0, 0, m);
    };
    // The offsets inside meta depend on meta's own length, so it is built once with 0 to measure
    // it and again with the real start.
    const size_t mdatStart = ftyp.size() + metaBox(0).size();
    Bytes mdat;
    for (const Bytes* d : data) mdat.insert(mdat.end(), d->begin(), d->end());
    Bytes file = ftyp;
    // The order must match mdatStart: mdat follows directly after ftyp and meta, or the offsets in
    // iloc would miss the data.
    for (const Bytes& b : {metaBox(mdatStart), box("mdat", mdat)}) file.insert(file.end(), b.begin(), b.end());
    return file;
}
