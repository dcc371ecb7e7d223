// editor_descriptions: writes the video editors' descriptions of the frei0r filter
// from the values table, at build time, so their names, ranges and defaults are the
// plugin's: Kdenlive's effect (SHARE/kdenlive/effects/skewbit.xml) and Shotcut's front
// end (SHARE/shotcut/qml/filters/skewbit/meta.qml and ui.qml). Both editors show a
// value in its own units (pixels, bytes) and store value / hostScale, the number the
// plugin reads; Kdenlive's defaults are in stored units, its min and max in shown ones.
//   skewbit-editor-descriptions SHARE
#include "frei0r_values.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Builds three text files in memory from the rows of kGlitchValues and writes them below the
// directory given on the command line. Each generator walks the same table, so a new row appears
// in both editors without further edits. paramFromValue turns a row's value into the stored number
// wherever a file needs that form, while slider ends and suffixes go out in shown units. A row's
// name is used as an XML attribute, a property key and the start of QML ids, so it must be a plain
// identifier beginning with a lower-case letter.
constexpr const char* kTitle = "Skewbit";
constexpr const char* kDescription =
    "Colour channels sampled from pixels further ahead, a blanked band at the top and pure green marker pixels";

// Works in one pass over the input, so the ampersands it adds are not escaped again: a<b becomes
// a&lt;b. Only the rows' meanings go through it; text written directly must hold no markup
// characters.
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

// The cast matters because toupper is undefined for a negative char.
std::string title(const char* name) {
    std::string t = name;
    if (!t.empty()) t[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
    return t;
}

// Ten significant digits, against a stream's default six, and no trailing zeros: 0.25 stays 0.25.
// The longest result, sign and exponent included, fits easily in 32 bytes.
std::string number(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", x);
    return text;
}

// Evaluated by the static_assert below, so a row whose start lies outside its slider, or whose
// slider begins under the value's minimum, stops the build instead of reaching an editor.
constexpr bool slidersHoldTheStart() {
    for (const GlitchValue& v : kGlitchValues)
        if (v.sliderLow > v.start || v.start > v.sliderHigh || v.sliderLow < v.min) return false;
    return true;
}
static_assert(slidersHoldTheStart(), "an editor's slider must hold the start value and only values the pass takes");

std::string kdenliveEffect() {
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE kpartgui>\n"
           "<effect tag=\"frei0r.skewbit\" id=\"frei0r.skewbit\">\n"
        << "    <name>" << kTitle << "</name>\n"
        << "    <description>" << kDescription << "</description>\n"
        << "    <author>The Skewbit developers</author>\n";
    // The factor links the two units in a row: with a hostScale of 200, a stored 0.25 is shown as
    // 50. The default goes through paramFromValue, but min and max must not.
    for (const GlitchValue& v : kGlitchValues)
        out << "    <parameter type=\"animated\" name=\"" << v.name << "\" default=\""
            << number(paramFromValue(v, v.start)) << "\" min=\"" << v.sliderLow << "\" max=\"" << v.sliderHigh
            << "\" factor=\"" << v.hostScale << "\" decimals=\"0\" suffix=\" " << v.unit << "\">\n"
            << "        <name>" << title(v.name) << "</name>\n"
            << "        <comment>" << escaped(v.meaning) << "</comment>\n"
            << "    </parameter>\n";
    out << "</effect>\n";
    return out.str();
}

std::string shotcutMeta() {
    std::ostringstream out;
    out << "// Skewbit's filter in Shotcut, written from Skewbit's values table (MIT licence).\n"
           "import QtQuick 2.0\n"
           "import org.shotcut.qml 1.0\n\n"
           "Metadata {\n"
           "    type: Metadata.Filter\n"
           "    objectName: \"skewbit\"\n"
        << "    name: \"" << kTitle << "\"\n"
        << "    keywords: \"glitch channels shift green markers band skewbit\"\n"
           "    mlt_service: \"frei0r.skewbit\"\n"
           "    qml: \"ui.qml\"\n"
           "    keyframes {\n"
           "        parameters: [\n";
    bool first = true;
    // Unlike the slider in ui.qml, the minimum and maximum here are stored numbers, on the same
    // scale as the keyframes. The property must be the raw name, the key that ui.qml passes to
    // filter.set; only the label is capitalised. The comma goes before each row but the first, so
    // the list has no trailing one.
    for (const GlitchValue& v : kGlitchValues) {
        out << (first ? "" : ",\n") << "            Parameter {\n"
            << "                name: \"" << title(v.name) << "\"\n"
            << "                property: \"" << v.name << "\"\n"
            << "                isCurve: true\n"
            << "                minimum: " << number(paramFromValue(v, v.sliderLow)) << "\n"
            << "                maximum: " << number(paramFromValue(v, v.sliderHigh)) << "\n"
            << "            }";
        first = false;
    }
    out << "\n        ]\n"
           "    }\n"
           "}\n";
    return out.str();
}

// One row a value: its slider in the value's units, a reset to the start value and
// Shotcut's keyframes button. The slider sets value / hostScale, at the playhead
// when the value has keyframes.
std::string shotcutUi() {
    std::ostringstream out;
    // blockUpdate starts true so that sliders taking their first values while the page loads do
    // not write to the filter. playhead() counts from the filter's start: position 120, filter.in
    // 50 and producer.in 20 give 90, and a position before the filter gives 0. Toggling keyframes
    // clears the old value or animation before setting the shown one, so the two kinds do not mix.
    out << "// Skewbit's controls in Shotcut, written from Skewbit's values table (MIT licence).\n"
           "import QtQuick 2.12\n"
           "import QtQuick.Controls 2.12\n"
           "import QtQuick.Layouts 1.12\n"
           "import Shotcut.Controls 1.0 as Shotcut\n\n"
           "Item {\n"
           "    property bool blockUpdate: true\n\n"
           "    function playhead() {\n"
           "        return Math.max(producer.position - (filter.in - producer.in), 0);\n"
           "    }\n\n"
           "    function setValue(name, shown, scale, keyframed) {\n"
           "        if (blockUpdate)\n"
           "            return;\n"
           "        if (keyframed)\n"
           "            filter.set(name, shown / scale, playhead());\n"
           "        else\n"
           "            filter.set(name, shown / scale);\n"
           "    }\n\n"
           "    function keyframesToggled(name, shown, scale, keyframed) {\n"
           "        if (keyframed) {\n"
           "            filter.clearSimpleAnimation(name);\n"
           "            filter.set(name, shown / scale, playhead());\n"
           "        } else {\n"
           "            filter.resetProperty(name);\n"
           "            filter.set(name, shown / scale);\n"
           "        }\n"
           "    }\n\n"
           "    function setControls() {\n"
           "        var at = playhead();\n"
           "        blockUpdate = true;\n";
    // Generates the loading half of the round trip: a stored 0.25 at scale 200 sets the slider to
    // 50, and setValue divides by 200 again. Rounding removes the division's floating-point
    // residue, as the sliders move in whole steps.
    for (const GlitchValue& v : kGlitchValues)
        out << "        " << v.name << "Slider.value = Math.round(filter.getDouble(\"" << v.name << "\", at) * "
            << v.hostScale << ");\n"
            << "        " << v.name << "Keyframes.checked = filter.keyframeCount(\"" << v.name << "\") > 0;\n";
    // Lifted only after the last row is loaded. Otherwise assigning a slider would call setValue,
    // and merely moving the playhead could write a keyframe.
    out << "        blockUpdate = false;\n"
           "    }\n\n"
           "    width: 350\n"
           "    height: 120\n"
           "    Component.onCompleted: {\n"
           "        if (filter.isNew) {\n";
    // Start values go only into a newly added filter, and before setControls reads them back; a
    // filter from a saved project keeps its own.
    for (const GlitchValue& v : kGlitchValues)
        out << "            filter.set(\"" << v.name << "\", " << number(paramFromValue(v, v.start)) << ");\n";
    out << "        }\n"
           "        setControls();\n"
           "    }\n\n"
           "    GridLayout {\n"
           "        columns: 4\n"
           "        anchors.fill: parent\n"
           "        anchors.margins: 8\n";
    // Each row fills exactly the four columns of the grid: label, slider, reset and keyframes
    // button. The Slider and Keyframes id endings are also spelled out in setControls above, so
    // they must change together. Reset assigns the start value in shown units to the slider, which
    // then passes through setValue like a change by hand, and so sets a keyframe at the playhead
    // when keyframes are on.
    for (const GlitchValue& v : kGlitchValues) {
        const std::string id = v.name;
        out << "\n        Label {\n"
            << "            text: \"" << title(v.name) << "\"\n"
            << "            Layout.alignment: Qt.AlignRight\n"
            << "        }\n\n"
            << "        Shotcut.SliderSpinner {\n"
            << "            id: " << id << "Slider\n"
            << "            minimumValue: " << v.sliderLow << "\n"
            << "            maximumValue: " << v.sliderHigh << "\n"
            << "            stepSize: 1\n"
            << "            suffix: \" " << v.unit << "\"\n"
            << "            onValueChanged: setValue(\"" << v.name << "\", value, " << v.hostScale << ", " << id
            << "Keyframes.checked)\n"
            << "        }\n\n"
            << "        Shotcut.UndoButton {\n"
            << "            onClicked: " << id << "Slider.value = " << v.start << "\n"
            << "        }\n\n"
            << "        Shotcut.KeyframesButton {\n"
            << "            id: " << id << "Keyframes\n"
            << "            onToggled: keyframesToggled(\"" << v.name << "\", " << id << "Slider.value, "
            << v.hostScale << ", checked)\n"
            << "        }\n";
    }
    // The empty item takes the spare height, keeping the rows at the top. The controls reload when
    // the filter changes and also when the position does, since a keyframed value differs from
    // frame to frame.
    out << "\n        Item {\n"
           "            Layout.fillHeight: true\n"
           "        }\n"
           "    }\n\n"
           "    Connections {\n"
           "        function onChanged() {\n"
           "            setControls();\n"
           "        }\n"
           "        target: filter\n"
           "    }\n\n"
           "    Connections {\n"
           "        function onPositionChanged() {\n"
           "            setControls();\n"
           "        }\n"
           "        target: producer\n"
           "    }\n"
           "}\n";
    return out.str();
}

// Writes `text` to `path` whole or not at all.
bool write(const fs::path& path, const std::string& text) {
    std::error_code ec;
    // The error is not looked at here: if the directory is missing, the stream below fails to open
    // and the flush test reports it.
    fs::create_directories(path.parent_path(), ec);
    // Placed beside the target so that the rename stays within one file system and replaces an
    // older file in one step.
    const fs::path temp = path.string() + ".part";
    {
        // The inner block closes the stream before the rename. Flushing first brings out errors
        // still hidden by buffering, such as a full disk, while the old target is untouched.
        std::ofstream out(temp, std::ios::binary);
        out << text;
        if (!out.flush()) {
            std::cerr << "skewbit-editor-descriptions: " << temp.string() << ": cannot write\n";
            return false;
        }
    }
    fs::rename(temp, path, ec);
    if (ec) {
        std::cerr << "skewbit-editor-descriptions: " << path.string() << ": " << ec.message() << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: skewbit-editor-descriptions SHARE\n";
        return 2;
    }
    const fs::path share = argv[1];
    const fs::path shotcut = share / "shotcut/qml/filters/skewbit";
    // Stops at the first failure, leaving later files unwritten and earlier ones in place. Exit
    // status 1 lets the build notice it; 2 means wrong usage.
    const bool ok = write(share / "kdenlive/effects/skewbit.xml", kdenliveEffect()) &&
                    write(shotcut / "meta.qml", shotcutMeta()) && write(shotcut / "ui.qml", shotcutUi());
    return ok ? 0 : 1;
}
