// ofSanitizer: SKEWBIT_ASAN is defined in AddressSanitizer builds (gcc or clang).
// Such builds reserve huge address ranges and inflate memory use, so memory caps
// and peak-memory checks do not apply to them; they also carry LeakSanitizer,
// whose check the runner starts at exit.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define SKEWBIT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SKEWBIT_ASAN 1
#endif
#endif
