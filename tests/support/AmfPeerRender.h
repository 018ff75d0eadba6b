// Rendering librtmp's decoded AMF0 values as short texts, and building its properties: the peer
// side shared by the peer checks of both AMF codecs.
#pragma once

#include <librtmp/amf.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace amfpeer {

inline std::string render(AMFObjectProperty* p);

inline std::string renderList(AMFObject* obj, const char* sep) {
    std::string s;
    for (int i = 0; i < obj->o_num; ++i) {
        if (i) s += sep;
        s += render(&obj->o_props[i]);
    }
    return s;
}

inline std::string render(AMFObjectProperty* p) {
    std::string s;
    if (p->p_name.av_len) s = std::string(p->p_name.av_val, size_t(p->p_name.av_len)) + "=";
    char num[40];
    switch (p->p_type) {
        case AMF_NUMBER:
            std::snprintf(num, sizeof num, "%.17g", p->p_vu.p_number);
            return s + "N:" + num;
        case AMF_BOOLEAN: return s + (p->p_vu.p_number != 0 ? "true" : "false");
        case AMF_STRING:
        case AMF_LONG_STRING:
            if (p->p_vu.p_aval.av_len > 64) return s + "S#" + std::to_string(p->p_vu.p_aval.av_len);
            return s + "S:" + std::string(p->p_vu.p_aval.av_val, size_t(p->p_vu.p_aval.av_len));
        case AMF_NULL: return s + "null";
        case AMF_UNDEFINED: return s + "undefined";
        case AMF_DATE:
            std::snprintf(num, sizeof num, "%.17g/%d", p->p_vu.p_number, int(p->p_UTCoffset));
            return s + "D:" + num;
        case AMF_OBJECT: return s + "{" + renderList(&p->p_vu.p_object, ",") + "}";
        case AMF_ECMA_ARRAY: return s + "E{" + renderList(&p->p_vu.p_object, ",") + "}";
        case AMF_STRICT_ARRAY: return s + "[" + renderList(&p->p_vu.p_object, ",") + "]";
        default: return s + "?" + std::to_string(int(p->p_type));
    }
}

inline AVal av(const char* text) { return AVal{const_cast<char*>(text), int(std::strlen(text))}; }

inline AMFObjectProperty prop(const char* name, AMFDataType type) {
    AMFObjectProperty p;
    std::memset(&p, 0, sizeof p);
    if (name) p.p_name = av(name);
    p.p_type = type;
    return p;
}

}  // namespace amfpeer
