// The least forms of the class registrations, until their bindings land: every registration
// here registers nothing yet. Every other class has its own file pair under bindings/.
#include "ScriptClasses.h"

#include <js/Class.h>
#include <js/Object.h>
#include <js/PropertyAndElement.h>
#include <jsapi.h>

#include "RZJSHook.h"

namespace ktl::js {

}  // namespace ktl::js
