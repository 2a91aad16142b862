/*
 * Maps each Engine to its lower-case name and back. The reverse lookup tries every entry of
 * kEngines and folds only ASCII capitals, so "Bing" and "BING" both give Engine::Bing.
 */
#include "engines/page_source.h"

#include "text/text.h"

namespace sh::engines {

std::string_view engineName(Engine engine) {
    switch (engine) {
    case Engine::Baidu: return "baidu";
    case Engine::Sogou: return "sogou";
    case Engine::So360: return "360";
    case Engine::Shenma: return "shenma";
    case Engine::Bing: return "bing";
    }
    // Reached only by a value outside the listed enumerators, which then reads as baidu.
    return "baidu";
}

std::optional<Engine> engineByName(std::string_view name) {
    for (Engine engine : kEngines) {
        const std::string_view known = engineName(engine);
        // Lengths are compared first, so the loop below never indexes known past its end.
        if (known.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            char c = name[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == known[i];
        }
        if (same) return engine;
    }
    return std::nullopt;
}

}  // namespace sh::engines
