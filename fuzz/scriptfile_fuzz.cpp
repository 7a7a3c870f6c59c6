// Script files of any content: the option lines must never crash the reader, and a bad
// number must surface only as a conversion error.
#include "image/errors.h"
#include "image/host.h"
#include "image/stream.h"
#include "script/options.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint8_t none = 0;
    orx::buildstate bs;
    orx::tinputmemory f(data ? data : &none, data ? size : 0);
    try {
        orx::ReadScriptText(bs, f);
    } catch (const orx::converterror&) {
        return 0;
    }
    // What a save writes, a load reads back to the same option lines.
    orx::toutputmemory out;
    orx::WriteScriptText(bs, out);
    const auto& bytes = out.bytes();
    orx::buildstate back;
    back.outputformat = bs.outputformat;
    orx::tinputmemory again(bytes.empty() ? &none : bytes.data(), bytes.size());
    orx::ReadScriptText(back, again);
    if (orx::optionlines(back) != orx::optionlines(bs)) std::abort();
    orx::DisplayOptions(bs);
    return 0;
}
