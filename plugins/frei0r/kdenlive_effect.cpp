// kdenlive_effect: writes the Kdenlive effect description of the frei0r filter
// (share/kdenlive/effects/skewbit.xml) from the values table, at build time, so its
// names, ranges and defaults are the plugin's. Kdenlive shows a value as
// stored * factor: the slider moves in pixels and bytes while MLT gets the 0..1 dial
// the plugin reads, so a dial must start at 0.
//   skewbit-kdenlive-effect OUTPUT
#include "frei0r_values.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {
constexpr bool dialsStartAtZero() {
    for (const GlitchValue& v : kGlitchValues)
        if (v.dialLow != 0) return false;
    return true;
}
static_assert(dialsStartAtZero(), "Kdenlive shows stored * factor: every dial must start at 0");

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

std::string title(const char* name) {
    std::string t = name;
    if (!t.empty()) t[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
    return t;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: skewbit-kdenlive-effect OUTPUT\n";
        return 2;
    }
    const std::string path = argv[1];
    const std::string temp = path + ".part";
    {
        std::ofstream out(temp);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE kpartgui>\n"
               "<effect tag=\"frei0r.skewbit\" id=\"frei0r.skewbit\">\n"
               "    <name>Skewbit</name>\n"
               "    <description>Colour channels sampled from pixels further ahead, a blanked band at the top "
               "and pure green marker pixels</description>\n"
               "    <author>The Skewbit developers</author>\n";
        for (const GlitchValue& v : kGlitchValues) {
            const long long low = std::max<long long>(v.dialLow, v.min);
            out << "    <parameter type=\"animated\" name=\"" << v.name << "\" default=\"" << v.start << "\" min=\""
                << low << "\" max=\"" << v.dialHigh << "\" factor=\"" << v.dialHigh << "\" decimals=\"0\" suffix=\" "
                << v.unit << "\">\n"
                << "        <name>" << title(v.name) << "</name>\n"
                << "        <comment>" << escaped(v.meaning) << "</comment>\n"
                << "    </parameter>\n";
        }
        out << "</effect>\n";
        if (!out.flush()) {
            std::cerr << "skewbit-kdenlive-effect: " << temp << ": cannot write\n";
            return 1;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::cerr << "skewbit-kdenlive-effect: " << path << ": cannot write\n";
        return 1;
    }
    return 0;
}
