// The fixed subpool handles and their comparison.
#include "subpool_handles.h"

#include <cstring>

const HSUBPOOL xcsIC_NULL_SUBPOOL = {{0, 0, 0, 0xFFFFFFFFu}};
const HSUBPOOL xcsIC_SYSTEM_SUBPOOL = {{1, 0, 0, 0xFFFFFFFFu}};
const HSUBPOOL xcsIC_MINI_SUBPOOL = {{2, 0, 0, 0xFFFFFFFFu}};

int xcsSameSubpool(HSUBPOOL a, HSUBPOOL b) { return std::memcmp(&a, &b, sizeof a) == 0; }
