// The scenario language on arbitrary text: every line either parses or gives an error, and a
// parsed payload decodes with the independent AMF0 codec (what the player prints).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CoreAmf.h"
#include "CoreScenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        zelcore::ScenarioCommand command;
        std::string error;
        if (zelcore::parseScenarioLine(text.substr(begin, end - begin), command, error)) {
            if (!error.empty()) std::abort();
            if (command.hasPayload && command.shown.compare(0, 3, "hex") != 0) {
                std::string shown;
                // Bytes made by the encoder are always whole values.
                if (!zelcore::describeAmf0(command.payload.data(), command.payload.size(), shown)) std::abort();
            }
        } else if (error.empty()) {
            std::abort();
        }
        begin = end + 1;
    }
    return 0;
}
