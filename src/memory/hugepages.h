#pragma once

#include <cstddef>

// Asks for huge pages under a large buffer that is about to be filled. Every page of a fresh
// buffer costs a fault when it is first written; with 2 MB pages a buffer of hundreds of
// megabytes fills several times faster. Only whole huge pages inside the buffer are named, and
// a system without them just ignores the advice.
void adviseHugePages(void *data, std::size_t size);
