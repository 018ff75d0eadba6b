// What an HTTP request header may hold to go on the wire as given.
#pragma once

#include <string_view>

// The name is a token (RFC 9110's tchar, at least one), and neither text holds CR, LF or a zero
// byte: either would end the header line early and let the rest of the text become another
// header, or cut it where the core takes text up to a zero byte.
inline bool isSendableHttpHeader(std::string_view name, std::string_view value) {
    if (name.empty()) return false;
    for (char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(ch) == std::string_view::npos) return false;
    }
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}
