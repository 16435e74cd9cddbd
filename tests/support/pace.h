#pragma once

// How many times a batch may be shortened in this test build and still last as long as in the
// native optimised one. Under AddressSanitizer and UndefinedBehaviorSanitizer, and under qemu-user,
// the program makes wallets four to six times slower than natively (`quillmere create 200000` on
// two cores: 2.5 s native, 11 to 16 s sanitized, 10 s under qemu-user), so a third of a batch
// still outlasts the native build's whole one. A test that needs a batch to last (a progress line
// shows once a batch has run a second) divides its count by this; a test whose point is the
// count itself keeps it.
#if defined(__SANITIZE_ADDRESS__) || defined(QUILLMERE_TEST_EMULATOR)
inline constexpr int kSlowBuildShortening = 3;
#else
inline constexpr int kSlowBuildShortening = 1;
#endif
