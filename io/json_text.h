// JSON documents for the camera readers (nlohmann's parser), with the limits the readers
// share: the text's size checked by the caller, its nesting checked here before parsing, so
// that neither the parser nor the document's destruction goes deep.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace zembrok {

constexpr int MAX_JSON_DEPTH = 64;

// The document; false with error, a phrase after "found " that begins with what ("a
// transforms.json that is not JSON (syntax error at byte 120)").
bool parse_json_document(const std::string& bytes, const std::string& what, nlohmann::json& out,
                         std::string& error);

// A number member (integers included); false when absent or not a number.
bool json_number(const nlohmann::json& object, const char* key, double& value);

}  // namespace zembrok
