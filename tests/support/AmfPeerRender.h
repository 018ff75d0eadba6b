// Rendering librtmp's decoded AMF0 values as short texts, and building its properties: the peer
// side shared by the peer checks of both AMF codecs.
#pragma once

#include <librtmp/amf.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace amfpeer {

// Declared ahead because the two functions call each other: a nested value is rendered by
// renderList, which comes back here for each entry, as deep as the data is nested.
inline std::string render(AMFObjectProperty* p);

inline std::string renderList(AMFObject* obj, const char* sep) {
    std::string s;
    for (int i = 0; i < obj->o_num; ++i) {
        if (i) s += sep;
        s += render(&obj->o_props[i]);
    }
    return s;
}

// The name goes in front only when there is one, so strict array entries show as bare values. An
// object with app "live" and n 7 gives {app=S:live,n=N:7}.
inline std::string render(AMFObjectProperty* p) {
    std::string s;
    if (p->p_name.av_len) s = std::string(p->p_name.av_val, size_t(p->p_name.av_len)) + "=";
    char num[40];
    switch (p->p_type) {
        case AMF_NUMBER:
            // 17 digits tell any two different finite doubles apart, while a short value such as
            // 3.5 still prints as 3.5.
            std::snprintf(num, sizeof num, "%.17g", p->p_vu.p_number);
            return s + "N:" + num;
        case AMF_BOOLEAN: return s + (p->p_vu.p_number != 0 ? "true" : "false");
        case AMF_STRING:
        case AMF_LONG_STRING:
            // A text over 64 bytes shows as its length alone, 300 bytes as S#300, so two long
            // texts of equal length render alike.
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

// The result points to the caller's text without copying it, so that text must outlive it.
inline AVal av(const char* text) { return AVal{const_cast<char*>(text), int(std::strlen(text))}; }

inline AMFObjectProperty prop(const char* name, AMFDataType type) {
    AMFObjectProperty p;
    // Zeroing gives an unnamed property a name length of 0, which render takes as no name.
    std::memset(&p, 0, sizeof p);
    if (name) p.p_name = av(name);
    p.p_type = type;
    return p;
}

// The peer's sample body: "connect", 3.5, true, {app: "live", n: 7, inner: {flag: false}},
// an ECMA array {0: "zero", key: 9} and the strict array [1, "b", null]. Null when it does not fit.
inline char* encodeSampleBody(char* p, char* end) {
    // Each encode call returns the position after what it wrote, where the next one starts.
    AVal text = av("connect");
    p = AMF_EncodeString(p, end, &text);
    p = AMF_EncodeNumber(p, end, 3.5);
    p = AMF_EncodeBoolean(p, end, 1);

    AMFObjectProperty innerProps[1] = {prop("flag", AMF_BOOLEAN)};
    innerProps[0].p_vu.p_number = 0;
    AMFObjectProperty props[3] = {prop("app", AMF_STRING), prop("n", AMF_NUMBER), prop("inner", AMF_OBJECT)};
    props[0].p_vu.p_aval = av("live");
    props[1].p_vu.p_number = 7;
    // The object only points to innerProps, so the array must stay in scope until AMF_Encode has
    // run.
    props[2].p_vu.p_object = AMFObject{1, innerProps};
    AMFObject obj{3, props};
    p = AMF_Encode(&obj, p, end);

    AMFObjectProperty ecmaProps[2] = {prop("0", AMF_STRING), prop("key", AMF_NUMBER)};
    ecmaProps[0].p_vu.p_aval = av("zero");
    ecmaProps[1].p_vu.p_number = 9;
    AMFObject ecma{2, ecmaProps};
    p = AMF_EncodeEcmaArray(&ecma, p, end);

    // Strict array entries are told apart by order alone, hence no names. The third needs no
    // value, as its type says everything.
    AMFObjectProperty strictProps[3] = {prop(nullptr, AMF_NUMBER), prop(nullptr, AMF_STRING), prop(nullptr, AMF_NULL)};
    strictProps[0].p_vu.p_number = 1;
    strictProps[1].p_vu.p_aval = av("b");
    AMFObject strict{3, strictProps};
    p = AMF_EncodeArray(&strict, p, end);
    return p;
}

}  // namespace amfpeer
