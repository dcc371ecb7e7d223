// A module with a small thread-local block, loaded by dtls_probe: each thread that
// touches it gets its dynamic TLS block from malloc, and blocks this small often
// start 16 bytes past a page boundary.
__thread char block[40];
extern "C" char* touchBlock() {
    block[0] = 1;
    return block;
}
