// First-in first-out queue on the program's own list.
#pragma once

#include "RZList.h"

template <class T>
class RZQueue : public RZList<T> {
public:
    RZQueue() = default;
    ~RZQueue() override = default;
};
