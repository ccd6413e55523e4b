// The machine settings file that stands in for the registry.
#include <cstdlib>
#include <fstream>
#include <string>

#include "fhv_builder.h"
#include "platform.h"

namespace trivane::platform {
namespace {

// Runs the settings reader against a file of the test's own, chosen through an environment
// variable. The fixture points the variable at a path in the test directory before each test and
// puts the earlier state back afterwards, because the environment is shared by the whole process.
// In between, tests write a text and read one value back, or change the variable and check which
// path is picked.
constexpr const char* kKey = "Software\\Brindlemark\\Formhaven\\path";

class SettingsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("TRIVANE_REGISTRY_FILE");
        had_old_ = old != nullptr;
        // Copied before setenv runs, since that call may invalidate the pointer getenv returned.
        if (had_old_) old_ = old;
        path_ = (testutil::test_temp_dir() / "registry.ini").string();
        ::setenv("TRIVANE_REGISTRY_FILE", path_.c_str(), 1);
    }
    void TearDown() override {
        if (had_old_) {
            ::setenv("TRIVANE_REGISTRY_FILE", old_.c_str(), 1);
        } else {
            ::unsetenv("TRIVANE_REGISTRY_FILE");
        }
    }
    std::string lookup(const std::string& text) {
        // The unnamed stream closes at the end of this statement, so the text is on disk before
        // the read. Opening truncates the previous case, and binary mode keeps "\r\n" as written.
        std::ofstream(path_, std::ios::binary) << text;
        return read_machine_setting(kKey, "temp");
    }

    std::string path_;

  private:
    bool had_old_ = false;
    std::string old_;
};

TEST_F(SettingsFile, ReadsTheValueOfItsKey) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Only the first '=' splits a line, so "temp=a=b" yields "a=b". Of two entries the later wins,
    // and quotes keep outer blanks that are otherwise trimmed.
    const Case cases[] = {
        {"[Software\\Brindlemark\\Formhaven\\path]\ntemp=/srv/x\n", "/srv/x"},
        // Names are compared as the registry does, without regard to case.
        {"[SOFTWARE\\brindlemark\\FORMHAVEN\\Path]\nTEMP=/srv/x\n", "/srv/x"},
        {"  [ Software\\Brindlemark\\Formhaven\\path ]  \n  temp  =  /srv/x  \n", "/srv/x"},
        {"[Software\\Brindlemark\\Formhaven\\path]\r\ntemp=C:\\Exchange\\\r\n", "C:\\Exchange\\"},
        {"\xEF\xBB\xBF[Software\\Brindlemark\\Formhaven\\path]\ntemp=/srv/x", "/srv/x"},
        {"[Software\\Brindlemark\\Formhaven\\path]\ntemp=\" /with blanks \"\n", " /with blanks "},
        {"[Software\\Brindlemark\\Formhaven\\path]\ntemp=a=b\n", "a=b"},
        {"[Software\\Brindlemark\\Formhaven\\path]\n; temp=/no\n# temp=/no\ntemp=/yes\n", "/yes"},
        {"[Software\\Brindlemark\\Formhaven\\path]\ntemp=/first\ntemp=/last\n", "/last"},
        // Elsewhere than under the key, the value does not count.
        {"temp=/no\n[Other]\ntemp=/no\n", ""},
        {"[Software\\Brindlemark\\Formhaven\\path]\ntemp=/yes\n[Other]\ntemp=/no\n", "/yes"},
        {"[Software\\Brindlemark\\Formhaven\\path\\sub]\ntemp=/no\n", ""},
        {"[Software\\Brindlemark\\Formhaven\\path]\ntemporary=/no\ntemp\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lookup(c.text), c.expected) << c.text;
    }
}

TEST_F(SettingsFile, ComesFromTheVariableOrTheMachineWideFile) {
    EXPECT_EQ(machine_settings_location(), path_);
    std::remove(path_.c_str());
    // A missing file reads like a missing value: empty, with no error.
    EXPECT_EQ(read_machine_setting(kKey, "temp"), "");
    ::unsetenv("TRIVANE_REGISTRY_FILE");
    EXPECT_EQ(machine_settings_location(), "/etc/trivane/registry.ini");
    ::setenv("TRIVANE_REGISTRY_FILE", "", 1);
    // A variable set to nothing counts as unset.
    EXPECT_EQ(machine_settings_location(), "/etc/trivane/registry.ini");
}

}  // namespace
}  // namespace trivane::platform
