// Costs of the XML tokenizer and the XML stream splitter on the inputs a socket sees: many small
// elements in one chunk, and one large element arriving in small chunks; and of the script
// binding's documents: a text parsed into a tree and written back, and a very deep document.
#include <benchmark/benchmark.h>

#include <string>

#include "BareJsContext.h"
#include "RZJSHook.h"
#include "RZXmlStreamSplitter.h"
#include "XMLParser.h"
#include "bindings/XML.h"

namespace {

std::string smallElements(int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += "<m id='" + std::to_string(i) + "'>caf\xC3\xA9 &amp; tea</m>";
    return s;
}

std::string largeElement(int children) {
    std::string s = "<big>";
    for (int i = 0; i < children; ++i) s += "<c n='" + std::to_string(i) + "'>text</c>";
    return s + "</big>";
}

// Tokenizing a document of the given number of elements.
void BM_TokenizeDocument(benchmark::State& state) {
    RZMBString text(smallElements(static_cast<int>(state.range(0))).c_str());
    for (auto _ : state) {
        XMLParser parser;
        parser.setSource(text, true);
        XMLTag tag;
        int tokens = 0;
        while (parser.nextToken(tag) == 0) ++tokens;
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(state.iterations() * text.length());
}
BENCHMARK(BM_TokenizeDocument)->Arg(100)->Arg(10000);

// The same text parsed into a document tree (with its attributes objects), then dropped.
void BM_ParseDocumentTree(benchmark::State& state) {
    BareJsContext js;
    const std::string text = smallElements(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        RZXmlNodePtr doc(new RZXmlDoc(nullptr, js.cx(), text));
        benchmark::DoNotOptimize(doc.get());
    }
    ktl::js::deleteDeferredHooks();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseDocumentTree)->Arg(10000);

// Writing that tree back to text.
void BM_WriteDocumentTree(benchmark::State& state) {
    BareJsContext js;
    RZXmlNodePtr doc(new RZXmlDoc(nullptr, js.cx(), smallElements(static_cast<int>(state.range(0)))));
    size_t bytes = 0;
    for (auto _ : state) {
        std::string out = doc->toXmlString(js.cx());
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriteDocumentTree)->Arg(10000);

// A document nested the given number of levels: parsed, written and dropped.
void BM_DeepDocument(benchmark::State& state) {
    BareJsContext js;
    const int depth = static_cast<int>(state.range(0));
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<a>";
    for (int i = 0; i < depth; ++i) text += "</a>";
    for (auto _ : state) {
        RZXmlNodePtr doc(new RZXmlDoc(nullptr, js.cx(), text));
        std::string out = doc->toXmlString(js.cx());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_DeepDocument)->Arg(100000)->Unit(benchmark::kMillisecond);

// One chunk holding many elements, cut off one at a time.
void BM_SplitManyElementsInOneChunk(benchmark::State& state) {
    std::string chunk = smallElements(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        RZXmlStreamSplitter splitter;
        splitter.append(chunk.data(), static_cast<int32_t>(chunk.size()));
        RZString element;
        int n = 0;
        while (splitter.nextElement(element)) ++n;
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(chunk.size()));
}
BENCHMARK(BM_SplitManyElementsInOneChunk)->Arg(100)->Arg(2000)->Arg(20000);

// One large element fed in chunks of 64 bytes, with a try after every chunk.
void BM_SplitLargeElementInSmallChunks(benchmark::State& state) {
    std::string text = largeElement(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        RZXmlStreamSplitter splitter;
        RZString element;
        int n = 0;
        for (size_t at = 0; at < text.size(); at += 64) {
            size_t len = std::min<size_t>(64, text.size() - at);
            splitter.append(text.data() + at, static_cast<int32_t>(len));
            while (splitter.nextElement(element)) ++n;
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SplitLargeElementInSmallChunks)->Arg(100)->Arg(2000)->Arg(20000);

}  // namespace
