// The rules that turn the dialog's texts into settings.
#include "options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace trivane {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The values are compared exactly, not within a tolerance, so a result one rounding step away from
// the nearest double fails.
TEST(ReadReal, TakesTheLongestDecimalPrefix) {
    struct Case {
        const char* text;
        double expected;
    };
    // The range cases stress different things. The exponent 99999999999999 does not fit in 32 bits
    // itself, so it must not wrap while it is being read; 0.000001e-320 is 1e-326, which is below
    // the smallest subnormal although the exponent alone is not; and a zero mantissa stays zero
    // under a huge exponent.
    const Case cases[] = {
        {"1.5", 1.5},
        {"  \t\n-2.5e3xyz", -2500.0},
        {"+.5", 0.5},
        {"5.", 5.0},
        {"12abc", 12.0},
        {"1,5", 1.0},
        {"1e", 1.0},  // an exponent without digits is not part of the number
        {"1e+", 1.0},
        {"2E-2", 0.02},
        {"1000000.000000", 1000000.0},
        {"0.1", 0.1},  // correctly rounded, as C's reader gives it
        {".", 0.0},
        {"-", 0.0},
        {"e5", 0.0},
        {"", 0.0},
        {"abc", 0.0},
        // Decimal only: what C's reader would also take is not a number here.
        {"0x1A", 0.0},
        {"0x1p3", 0.0},
        {"inf", 0.0},
        {"-infinity", 0.0},
        {"nan", 0.0},
        {"NAN(123)", 0.0},
        // Beyond double's range: infinity or zero, as C's reader gives them.
        {"1e400", kInf},
        {"-1e400", -kInf},
        {"123456789e99999999999999", kInf},
        {"1e-400", 0.0},
        {"0.000001e-320", 0.0},
        {"0e999999", 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_real(c.text), c.expected) << '"' << c.text << '"';
    }
    // EXPECT_EQ takes -0.0 and 0.0 as equal, so the sign that survives the underflow has to be
    // checked by itself.
    EXPECT_TRUE(std::signbit(read_real("-1e-400")));
}

TEST(ReadInteger, TakesSignAndDigitsAndClampsToThe32BitRange) {
    struct Case {
        const char* text;
        int32_t expected;
    };
    // Reading stops at the first character that is not a digit, so 75.9 is cut to 75 instead of
    // rounded, and 1e3 is 1 here although read_real would take its exponent. The smallest value is
    // written as -2147483647 - 1 because 2147483648 does not fit in an int.
    const Case cases[] = {
        {"2000", 2000},
        {"75.9", 75},
        {"  42", 42},
        {"\t-17x", -17},
        {"+8", 8},
        {"%50", 0},
        {"abc", 0},
        {"", 0},
        {"- 5", 0},
        {"0x10", 0},
        {"1e3", 1},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"99999999999999999999999999", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-2147483649", -2147483647 - 1},
        {"-99999999999999999999999999", -2147483647 - 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_integer(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(ApplyGoalText, PercentWhenTheLastCharacterIsPercentElseACount) {
    struct Case {
        const char* text;
        bool is_count;
        int32_t count;   // checked in count mode
        float fraction;  // checked in percent mode
    };
    // The very last character decides, so a blank after the percent sign turns "50% " into the
    // count 50. The percent texts follow read_real's rules: 0x10% is 0, and 1e300% becomes 1e298
    // as a fraction, which overflows float to infinity.
    const Case cases[] = {
        {"50%", false, 0, 0.5f},
        {"20%", false, 0, 0.2f},
        {"12.5%", false, 0, 0.125f},
        {"-10%", false, 0, -0.1f},
        {"%", false, 0, 0.0f},
        {"0x10%", false, 0, 0.0f},
        {"1e300%", false, 0, std::numeric_limits<float>::infinity()},
        {"2000", true, 2000, 0},
        {"75.9", true, 75, 0},
        {"%50", true, 0, 0},
        {"50% ", true, 50, 0},
        {"abc", true, 0, 0},
        {"", true, 0, 0},
        {"99999999999", true, 2147483647, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        SimplifyOptions o;
        // Neither 77 nor 0.25 is an expected value in the table, so a write to the field that
        // belongs to the other mode shows up.
        o.goal_count = 77;
        o.removal_fraction = 0.25f;
        apply_goal_text(o, c.text);
        EXPECT_EQ(o.goal_is_count, c.is_count);
        if (c.is_count) {
            EXPECT_EQ(o.goal_count, c.count);
            EXPECT_EQ(o.removal_fraction, 0.25f);  // left for the pass to compute
        } else {
            EXPECT_EQ(o.removal_fraction, c.fraction);
            EXPECT_EQ(o.goal_count, 77);
        }
    }
}

TEST(ApplyGoalText, ComputesTheFractionInDoubleBeforeNarrowing) {
    // 2.3 * 0.01 in double rounds once to the float nearest 0.023; a float32 product of the
    // narrowed 2.3 and 0.01f lands one step below it.
    SimplifyOptions o;
    apply_goal_text(o, "2.3%");
    // Compared exactly on purpose: EXPECT_FLOAT_EQ accepts a few steps of difference and would let
    // the float32 product pass.
    EXPECT_EQ(o.removal_fraction, 0.023f);
}

TEST(ApplyBoundaryWeight, ExactlyZeroSwitchesTheBoundaryQuadricsOffForGood) {
    struct Case {
        const char* text;
        float weight;
        bool boundary_on;
    };
    // The switch depends on the number before it is narrowed: 1e-50 gives weight 0 and still
    // leaves the quadrics on. The sign of the -0 case is not checked, since -0.0f equals 0.0f.
    const Case cases[] = {
        {"0", 0.0f, false},
        {"0.0", 0.0f, false},
        {"0.000000", 0.0f, false},
        {"   0.000000", 0.0f, false},
        {"-0", -0.0f, false},
        {"abc", 0.0f, false},  // no number reads as 0
        {"0.01", 0.01f, true},
        {"1.000000", 1.0f, true},
        {"2.5e1", 25.0f, true},
        // Not zero as typed, although it narrows to a float32 zero.
        {"1e-50", 0.0f, true},
        {"1e300", std::numeric_limits<float>::infinity(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        SimplifyOptions o;
        apply_boundary_weight(o, c.text);
        EXPECT_EQ(o.boundary_preservation_weight, c.weight);
        EXPECT_EQ(o.use_boundary_quadrics, c.boundary_on);
    }
    // Both calls work on one options object: the second replaces the weight, but does not turn the
    // flag back on.
    SimplifyOptions o;
    apply_boundary_weight(o, "0");
    apply_boundary_weight(o, "2");
    EXPECT_EQ(o.boundary_preservation_weight, 2.0f);
    EXPECT_FALSE(o.use_boundary_quadrics);
}

// 1e39 lies beyond float's largest value, about 3.4028235e38, and becomes infinity with its sign
// kept. The decimal 3.4028235e38 is slightly above that value, yet close enough to round to it.
TEST(ReadRealSetting, NarrowsToFloat32) {
    EXPECT_EQ(read_real_setting("1000000.000000"), 1000000.0f);
    EXPECT_EQ(read_real_setting("0.1"), 0.1f);
    EXPECT_EQ(read_real_setting("1e39"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(read_real_setting("-1e39"), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(read_real_setting("3.4028235e38"), std::numeric_limits<float>::max());
}

TEST(ReadingWarning, NamesTextsThatAreReadOtherThanTheyLook) {
    struct Case {
        SettingText kind;
        std::string text;
        std::string read_as;  // after `--x "TEXT" is read as `; empty: no warning
    };
    constexpr SettingText kGoal = SettingText::Goal, kReal = SettingText::Real,
                          kWeight = SettingText::BoundaryWeight;
    const std::string count_rest =
        " (only its leading whole number counts, and only a final % makes a percentage)";
    const std::string between = " (what stands between the number and the final % is ignored)";
    const std::string real_rest = " (only its leading decimal number counts)";
    const std::string no_number = " (it does not start with a number)";
    const std::string off = ", which turns the boundary constraints off";
    // The kind of setting decides what counts as leftover text. As a count, 1e3 is read as 1 and
    // warned about, while 1e1% is read as a real and passes silently. 0x10 does start with a
    // number, its 0, so it gets the leftover wording, whereas inf gets the no-number wording. A
    // weight typed plainly as 0.000000 gives no warning even though it switches the boundary
    // constraints off.
    const Case cases[] = {
        // As they look: blanks before the number are no surprise.
        {kGoal, "2000", ""},
        {kGoal, "  42", ""},
        {kGoal, "-5", ""},
        {kGoal, "90%", ""},
        {kGoal, " 12.5%", ""},
        {kGoal, "1e1%", ""},
        {kReal, "1000000.000000", ""},
        {kReal, "2.5e1", ""},
        {kReal, "-.5", ""},
        {kReal, "1e400", ""},
        {kWeight, "0.000000", ""},
        // A count is its digits.
        {kGoal, "50 ", "the count 50" + count_rest},
        {kGoal, "50% ", "the count 50" + count_rest},
        {kGoal, "1e3", "the count 1" + count_rest},
        {kGoal, "12.5", "the count 12" + count_rest},
        {kGoal, "%50", "the count 0 of faces to keep" + no_number},
        {kGoal, "abc", "the count 0 of faces to keep" + no_number},
        {kGoal, "", "the count 0 of faces to keep" + no_number},
        {kGoal, "- 5", "the count 0 of faces to keep" + no_number},
        // A percentage is the number before the final %.
        {kGoal, "50 %", "the percentage 50%" + between},
        {kGoal, "1e%", "the percentage 1%" + between},
        {kGoal, "x%", "the percentage 0%" + no_number},
        {kGoal, "%", "the percentage 0%" + no_number},
        // Reals: decimal only, an exponent only with digits after it.
        {kReal, "1,5", "1" + real_rest},
        {kReal, "0.1abc", "0.1" + real_rest},
        {kReal, "1e", "1" + real_rest},
        {kReal, "0x10", "0" + real_rest},
        {kReal, "inf", "0" + no_number},
        {kReal, "", "0" + no_number},
        {kWeight, "none", "0" + off + no_number},
        {kWeight, "0 ", "0" + off + real_rest},
        {kWeight, "2.5 kg", "2.5" + real_rest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE('"' + c.text + '"');
        // An empty read_as means that the whole warning must be empty, not just its ending.
        const std::string expected =
            c.read_as.empty() ? "" : "--x \"" + c.text + "\" is read as " + c.read_as;
        EXPECT_EQ(reading_warning("--x", c.text, c.kind), expected);
    }
}

TEST(ReadingWarning, KeepsTheTextOnOneLine) {
    // Newline, tab, quote, backslash and a control byte must come back as visible escapes. The
    // expected text is a raw string, so its backslashes are literal characters of the warning.
    EXPECT_EQ(
        reading_warning("--max-error", "1\n\t\"\\\x01", SettingText::Real),
        R"(--max-error "1\n\t\"\\\x01" is read as 1 (only its leading decimal number counts))");
}

}  // namespace
}  // namespace trivane
