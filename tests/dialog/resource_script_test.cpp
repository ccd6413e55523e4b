// The Windows build makes the dialog from the resource script, the Linux build from the
// template table: both must describe the same dialog.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dialog_logic.h"

namespace trivane {
namespace {

using platform::ControlKind;

// Opened in binary mode, so line ends arrive unchanged. A file that cannot be opened gives an
// empty string, which the test turns into a failure that shows the path.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Also strips "\r", so a script with CRLF line ends compares like one with LF. A blank string
// returns early because substr throws when its start is npos.
std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return std::string();
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// Comma-separated fields; commas inside double quotes belong to the text.
std::vector<std::string> fields(const std::string& s) {
    // Starts with one empty field so that out.back() is valid from the first character; n
    // separating commas give n + 1 fields.
    std::vector<std::string> out(1);
    bool quoted = false;
    for (char c : s) {
        // The quote mark flips the state and is still kept in the field, since unquote expects it:
        // "Yes, no", 5 splits into "Yes, no" with its quotes and 5.
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted) {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    for (std::string& f : out) f = trim(f);
    return out;
}

// Missing quotes are recorded as a nonfatal failure, so parsing goes on and later differences
// still show. The size check keeps the length from wrapping around on texts shorter than two
// characters.
std::string unquote(const std::string& s) {
    EXPECT_TRUE(s.size() >= 2 && s.front() == '"' && s.back() == '"') << s;
    return s.size() >= 2 ? s.substr(1, s.size() - 2) : s;
}

// "A | B | C" as a set of names.
std::set<std::string> flags(const std::string& expression) {
    std::set<std::string> out;
    std::istringstream in(expression);
    std::string word;
    // Words are split at white space, so each bar needs a space on both sides; "A|B" would come
    // out as a single name.
    while (in >> word) {
        if (word != "|") out.insert(word);
    }
    return out;
}

// The member order matters: parse fills this as an aggregate, while the statement itself puts the
// id between the text and the class.
struct RcControl {
    std::string text, class_name;
    int id, x, y, width, height;
    std::set<std::string> style, ex_style;
};

// Only the caption is stored without its quotes. The header is the whole DIALOGEX line, and style,
// font and language are what follows their keyword.
struct RcDialog {
    std::string header, style, caption, font, language;
    bool code_page_utf8 = false;
    std::vector<RcControl> controls;
};

// Works line by line, so each statement has to stand on one line. A statement that occurs twice
// keeps its last value, except that controls accumulate in script order.
RcDialog parse(const std::string& script) {
    RcDialog d;
    std::istringstream in(script);
    std::string line;
    bool in_body = false;
    while (std::getline(in, line)) {
        line = trim(line);
        // rfind with position 0 can match only at the start of the line, which makes it a prefix
        // test.
        if (line.empty() || line.rfind("//", 0) == 0) continue;
        if (line == "#pragma code_page(65001)") d.code_page_utf8 = true;
        if (line.rfind("LANGUAGE ", 0) == 0) d.language = line.substr(9);
        if (line.find(" DIALOGEX ") != std::string::npos) d.header = line;
        if (line.rfind("STYLE ", 0) == 0) d.style = line.substr(6);
        if (line.rfind("CAPTION ", 0) == 0) d.caption = unquote(line.substr(8));
        if (line.rfind("FONT ", 0) == 0) d.font = line.substr(5);
        if (line == "BEGIN") in_body = true;
        if (line == "END") in_body = false;
        if (in_body && line.rfind("CONTROL ", 0) == 0) {
            // Field order is text, id, class, style, x, y, width, height and an optional extended
            // style. The numbers must be plain decimals; std::stoi throws on a symbolic id such as
            // IDOK.
            const std::vector<std::string> f = fields(line.substr(8));
            if (f.size() < 8) {
                ADD_FAILURE() << "short CONTROL line: " << line;
                continue;
            }
            RcControl c{unquote(f[0]),   unquote(f[2]),   std::stoi(f[1]),
                        std::stoi(f[4]), std::stoi(f[5]), std::stoi(f[6]),
                        std::stoi(f[7]), flags(f[3]),     {}};
            if (f.size() > 8) c.ex_style = flags(f[8]);
            d.controls.push_back(c);
        }
    }
    return d;
}

// Whatever is neither Static nor Edit is told apart by its button style alone, with PushButton as
// the fallback when none of the listed styles is present.
ControlKind kind_of(const RcControl& c) {
    if (c.class_name == "Static") return ControlKind::Label;
    if (c.class_name == "Edit") return ControlKind::Edit;
    if (c.style.count("BS_AUTORADIOBUTTON")) return ControlKind::RadioButton;
    if (c.style.count("BS_AUTOCHECKBOX")) return ControlKind::CheckBox;
    if (c.style.count("BS_DEFPUSHBUTTON")) return ControlKind::DefaultPushButton;
    return ControlKind::PushButton;
}

TEST(ResourceScript, DescribesTheSameDialogAsTheTemplateTable) {
    const std::string path = std::string(TRIVANE_SOURCE_DIR) + "/platform/win32/trivane.rc";
    const std::string script = read_file(path);
    ASSERT_FALSE(script.empty()) << path;
    const RcDialog rc = parse(script);
    const platform::DialogTemplate& t = options_dialog_template();

    // Without the UTF-8 code page the resource compiler garbles the face and the Cancel text.
    EXPECT_TRUE(rc.code_page_utf8);
    EXPECT_EQ(rc.language, "LANG_JAPANESE, SUBLANG_DEFAULT");  // 1041
    // Compared as text, so the spacing counts too: one space around DIALOGEX and a comma with one
    // space between the numbers.
    EXPECT_EQ(rc.header, std::to_string(t.resource_id) + " DIALOGEX " + std::to_string(t.x) + ", " +
                             std::to_string(t.y) + ", " + std::to_string(t.width) + ", " +
                             std::to_string(t.height));
    // Comparing sets ignores the order of the flags but fails on an extra one as well as on a
    // missing one.
    EXPECT_EQ(flags(rc.style),
              (std::set<std::string>{"DS_MODALFRAME", "WS_POPUP", "WS_CAPTION", "WS_SYSMENU"}));
    EXPECT_EQ(rc.caption, t.caption);
    EXPECT_EQ(rc.font, std::to_string(t.point_size) + ", \"" + t.face_name + "\", 0, 0, 0x1");

    // Fatal, because the loop indexes the parsed controls by the template's count. Controls are
    // paired by position, so both lists must also have the same order.
    ASSERT_EQ(rc.controls.size(), t.control_count);
    for (size_t i = 0; i < t.control_count; ++i) {
        const platform::DialogControl& want = t.controls[i];
        const RcControl& got = rc.controls[i];
        SCOPED_TRACE("control " + std::to_string(i) + " \"" + want.text + "\"");
        EXPECT_EQ(got.text, want.text);
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(kind_of(got), want.kind);
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_EQ(got.style.count("WS_GROUP") == 1, want.starts_group);
        EXPECT_EQ(got.style.count("WS_TABSTOP") == 1, want.tab_stop);
        // Either spelling counts as right-aligned: the static control's own style or the extended
        // window style.
        const bool right = got.style.count("SS_RIGHT") == 1 || got.ex_style.count("WS_EX_RIGHT");
        EXPECT_EQ(right, want.right_aligned);
        // Edit fields must match the whole style set; for the other kinds only the flags that
        // decide kind, group, tab stop and alignment are checked.
        if (want.kind == ControlKind::Edit) {
            EXPECT_EQ(got.style, (std::set<std::string>{"ES_LEFT", "ES_AUTOHSCROLL", "WS_BORDER",
                                                        "WS_TABSTOP"}));
        }
    }
}

}  // namespace
}  // namespace trivane
