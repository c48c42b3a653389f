/*
 * Turns the text of a JSON file into a document and reads number members from it. Parsing takes
 * two passes over the same bytes: a bracket scan that refuses deep nesting, then nlohmann's
 * parser, whose exceptions become the error phrase. The scan comes first because the parser must
 * not see a text that nests too deep.
 */
#include "io/json_text.h"

#include <cmath>

#include "raster/printable.h"

namespace zembrok {

bool parse_json_document(const std::string& bytes, const std::string& what, nlohmann::json& out,
                         std::string& error) {
    int depth = 0;
    bool in_string = false;
    // Brackets inside strings don't nest, so the scan follows quotes and skips the character after
    // a backslash: in "a\"[" the escaped quote does not end the string. Stray closing brackets may
    // take depth below zero, but the parser fails on those itself.
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > MAX_JSON_DEPTH) {
                error =
                    what + " nested more than " + std::to_string(MAX_JSON_DEPTH) + " levels deep";
                return false;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    try {
        out = nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::exception& e) {
        std::string message = e.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 2: ..."
        const size_t at = message.find("] ");
        if (at != std::string::npos) message = message.substr(at + 2);
        if (message.size() > 160) message = message.substr(0, 160) + "...";
        error = what + " that is not JSON (" + printable(message) + ")";
        return false;
    }
    return true;
}

bool json_number(const nlohmann::json& object, const char* key, double& value) {
    if (!object.is_object()) return false;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return false;
    // value is left as it was when the member is absent or not a number.
    value = it->get<double>();
    return std::isfinite(value);
}

}  // namespace zembrok
