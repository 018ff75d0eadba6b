// The VectorInt class: the script face of an AMF3 typed vector (int, uint, double or object)
// that the serializer read and will write back unchanged. A script cannot look inside one or
// change it: every property reads undefined and every assignment is ignored, strict code too.
// Scripts cannot make one; the carrier (VectorIntJS) and the factory are declared with the
// serializer's carriers.
#pragma once

#include "JSAmfCarriers.h"
