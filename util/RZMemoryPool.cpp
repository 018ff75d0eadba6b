#include "RZMemoryPool.h"

#include "RZMemory.h"

template class RZPool<RZMemory>;
template class RZPoolCache<RZMemory>;
