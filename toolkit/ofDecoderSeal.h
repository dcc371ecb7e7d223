// ofDecoderSeal: confines the picture decoder helper with seccomp before it reads
// a byte of the picture. Afterwards it may only read its input pipe (fd 0), write
// to fd 1 and 2 (errors), allocate memory, signal itself and exit; any other call
// (open, socket, exec, fork, ...) kills the whole process at once. Sanitizer
// builds need more calls of their own; there the filter forbids only the dangerous ones.
#pragma once

// True when the filter is in place.
bool ofSealDecoder();
