// UNDER_ADDRESS_SANITIZER is defined when AddressSanitizer builds this program (GCC and clang
// say so differently); it owns malloc there and keeps freed blocks in quarantine.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif
