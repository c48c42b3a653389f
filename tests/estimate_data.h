// Readers of the estimation and rectification fixtures of tools/make_rectify_fixtures.py:
// matches files (x1 y1 x2 y2 a line, '#' comments), masks (0 or 1 a line) and the tagged
// lines of its references files ("<tag> <numbers>").
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "geometry/match.h"
#include "geometry/two_view.h"

namespace zembrok::test_data {

inline const std::string DATA = std::string(ZEMBROK_SOURCE_DIR) + "/tests/data/";

inline std::vector<Match> read_matches(const std::string& path) {
    std::ifstream in(path);
    std::vector<Match> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        Match m;
        if (words >> m.x1 >> m.y1 >> m.x2 >> m.y2) out.push_back(m);
    }
    return out;
}

inline std::vector<uint8_t> read_mask(const std::string& path) {
    std::ifstream in(path);
    std::vector<uint8_t> out;
    int v;
    while (in >> v) out.push_back(uint8_t(v));
    return out;
}

// One block of a references file: the lines from its opening "<kind> <name> ..." to "end",
// each tag with its numbers (the opening line's words after the kind in "words").
struct Block {
    std::vector<std::string> words;
    std::map<std::string, std::vector<double>> values;
    std::vector<std::pair<std::string, std::vector<double>>> lines;  // in order
    const std::vector<double>& operator[](const std::string& tag) const {
        static const std::vector<double> none;
        auto it = values.find(tag);
        return it == values.end() ? none : it->second;
    }
};

// The blocks whose opening word is kind ("rig", "set", "calibration").
inline std::vector<Block> read_blocks(const std::string& path, const std::string& kind) {
    std::ifstream in(path);
    std::vector<Block> out;
    std::string line;
    bool open = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string tag;
        words >> tag;
        if (tag == kind) {
            out.emplace_back();
            std::string w;
            while (words >> w) out.back().words.push_back(w);
            open = true;
            continue;
        }
        if (tag == "end") {
            open = false;
            continue;
        }
        if (!open) continue;
        std::vector<double> v;
        double d;
        while (words >> d) v.push_back(d);
        out.back().values[tag] = v;
        out.back().lines.emplace_back(tag, v);
    }
    return out;
}

inline Matrix3 matrix3(const std::vector<double>& v, size_t offset = 0) {
    Matrix3 m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r][c] = v.at(offset + 3 * r + c);
    return m;
}

}  // namespace zembrok::test_data
