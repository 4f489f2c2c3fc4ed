// Checks the debris preset record layout, the preset table and the material selection rules.
#include "particles/materials.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <type_traits>

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// These values index both kDebrisPresets and kExpectedRows, so their order must match the two
// tables. They start at 0, while the "Material" option puts "None" and "Auto" first: option 4 is
// row 2, kLeafPaper.
enum Row { kFragment, kSolid, kLeafPaper, kWater, kViscous, kGasFire, kLight, kSparks, kSandDust, kDigital };

// The shaders receive the record field by field in this order; a reordered or resized field
// would hand every later uniform its neighbour's value.
TEST(DebrisPresetRecord, FieldsAreFourBytesApartInDeclaredOrder)
{
    // A float is four bytes too, so the size and offset checks below could not notice mShape
    // changing its type.
    static_assert(std::is_same_v<decltype(DebrisPreset::mShape), std::int32_t>);
    // 23 fields of 4 bytes make 92, which leaves no room for padding or for a field the list below
    // does not name.
    EXPECT_EQ(sizeof(DebrisPreset), 92u);

    const DebrisPreset p{};
    // Going through a byte pointer makes the subtraction below count bytes.
    const auto* base = reinterpret_cast<const unsigned char*>(&p);
    // The list is written in the order the record must have. Pointers to void let the integer
    // mShape stand among the floats.
    const void* fields[] = {
        &p.mG, &p.mTau, &p.mInherit, &p.mPop, &p.mSpin, &p.mFlutA, &p.mFlutW, &p.mStretch,
        &p.mExpand, &p.mTwinkle, &p.mAdditive, &p.mLife, &p.mSizeMin, &p.mSizeMax,
        &p.mSpawn, &p.mDrip, &p.mQuant, &p.mTurb, &p.mShape, &p.mSizeBy, &p.mRest,
        &p.mFric, &p.mCollide};
    ASSERT_EQ(std::size(fields), 23u);
    for (size_t k = 0; k < std::size(fields); ++k) {
        // Field k must start at byte 4k: mShape, at index 18, starts at byte 72.
        EXPECT_EQ(static_cast<const unsigned char*>(fields[k]) - base,
                  static_cast<std::ptrdiff_t>(k * 4))
            << "field " << k;
    }
}

// Expected values for one material, kept apart from the preset table so that a change there has to
// be repeated here on purpose. The rows are filled by position, so reordering these members would
// shift the numbers without a compile error wherever the types still fit. The fields left out are
// checked in LookFieldsAreZeroOutsideTheirMaterials.
struct RowValues {
    const char* name;
    float g, tau, inherit, pop, life, sizeMin, sizeMax, spawn, drip, quant;
    // The shape is not simply the row number: Water and Viscous both use 3, so every row from
    // Viscous on has a shape one below its index.
    int shape;
    float sizeBy, rest, fric, collide;
};

// One line per column of the preset table: the values that decide how a material moves,
// lives, is born and which shape it draws.
constexpr RowValues kExpectedRows[kDebrisMaterialCount] = {
    {"Fragment", 0.03f, 0.3f, 2.0f, 0.13f, 1.8f, 0.012f, 0.034f, 1.0f, 0, 0, 0, 0.3f, 0.25f, 0.4f, 1},
    {"Solid", 4.9f, 2.5f, 1.2f, 0.35f, 2.2f, 0.012f, 0.03f, 1.0f, 0, 0, 1, 1.0f, 0.45f, 0.3f, 1},
    {"Leaf Paper", 4.9f, 0.09f, 1.4f, 0.2f, 3.0f, 0.016f, 0.032f, 1.0f, 0, 0, 2, 0.5f, 0.1f, 0.6f, 1},
    {"Water", 4.9f, 1.5f, 1.3f, 0.45f, 1.4f, 0.004f, 0.012f, 2.2f, 1, 0, 3, -1.0f, 0.05f, 0.25f, 1},
    {"Viscous", 4.9f, 0.9f, 0.9f, 0.15f, 1.6f, 0.008f, 0.022f, 1.0f, 1, 0, 3, -0.5f, 0.0f, 0.9f, 1},
    {"Gas Fire", -0.9f, 0.45f, 0.8f, 0.1f, 2.0f, 0.02f, 0.045f, 1.2f, 0, 0, 4, 1.0f, 0.0f, 0.05f, 1},
    {"Light", 0.0f, 0.35f, 0.7f, 0.08f, 1.0f, 0.006f, 0.016f, 1.6f, 0, 0, 5, 0.0f, 0.0f, 0.0f, 0},
    {"Sparks", 2.2f, 0.7f, 1.6f, 0.3f, 0.9f, 0.004f, 0.01f, 2.0f, 0, 0, 6, -0.3f, 0.5f, 0.2f, 1},
    {"Sand Dust", 4.9f, 0.22f, 1.1f, 0.15f, 1.6f, 0.003f, 0.007f, 3.0f, 0, 0, 7, 0.0f, 0.2f, 0.5f, 1},
    {"Digital", 3.0f, 0.6f, 1.0f, 0.12f, 1.2f, 0.008f, 0.02f, 1.2f, 0, 1, 8, 0.5f, 0.3f, 0.3f, 1},
};

// Rows are paired by index alone, and the name serves only to label a failure. EXPECT rather than
// ASSERT lets one run report every value that differs.
TEST(DebrisPresetTable, EachRowHoldsItsMaterialsValues)
{
    for (int row = 0; row < kDebrisMaterialCount; ++row) {
        const DebrisPreset& p = kDebrisPresets[row];
        const RowValues& e = kExpectedRows[row];
        SCOPED_TRACE(e.name);
        EXPECT_FLOAT_EQ(p.mG, e.g);
        EXPECT_FLOAT_EQ(p.mTau, e.tau);
        EXPECT_FLOAT_EQ(p.mInherit, e.inherit);
        EXPECT_FLOAT_EQ(p.mPop, e.pop);
        EXPECT_FLOAT_EQ(p.mLife, e.life);
        EXPECT_FLOAT_EQ(p.mSizeMin, e.sizeMin);
        EXPECT_FLOAT_EQ(p.mSizeMax, e.sizeMax);
        EXPECT_FLOAT_EQ(p.mSpawn, e.spawn);
        EXPECT_FLOAT_EQ(p.mDrip, e.drip);
        EXPECT_FLOAT_EQ(p.mQuant, e.quant);
        EXPECT_EQ(p.mShape, e.shape);
        EXPECT_FLOAT_EQ(p.mSizeBy, e.sizeBy);
        EXPECT_FLOAT_EQ(p.mRest, e.rest);
        EXPECT_FLOAT_EQ(p.mFric, e.fric);
        EXPECT_FLOAT_EQ(p.mCollide, e.collide);
    }
}

// The look-only fields are zero except for the few materials that use them.
TEST(DebrisPresetTable, LookFieldsAreZeroOutsideTheirMaterials)
{
    // A pointer to member names the field, so one loop can check all the look fields. Only float
    // fields fit this type.
    struct Entry {
        int row;
        float DebrisPreset::*field;
        float value;
    };
    // This is a sparse list: a row and field pair that is absent must be zero in the table. Giving
    // a material a new look value therefore needs an entry here as well. The 19 entries leave 61
    // of the 80 pairs at zero.
    const Entry nonZero[] = {
        {kFragment, &DebrisPreset::mSpin, 3.5f},   {kSolid, &DebrisPreset::mSpin, 6.0f},
        {kLeafPaper, &DebrisPreset::mSpin, 1.5f},  {kGasFire, &DebrisPreset::mSpin, 0.8f},
        {kLeafPaper, &DebrisPreset::mFlutA, 0.28f}, {kLeafPaper, &DebrisPreset::mFlutW, 5.0f},
        {kWater, &DebrisPreset::mStretch, 0.12f},  {kViscous, &DebrisPreset::mStretch, 0.25f},
        {kSparks, &DebrisPreset::mStretch, 0.35f}, {kSandDust, &DebrisPreset::mStretch, 0.05f},
        {kGasFire, &DebrisPreset::mExpand, 2.2f},  {kLight, &DebrisPreset::mTwinkle, 1.0f},
        {kSparks, &DebrisPreset::mTwinkle, 0.3f},  {kGasFire, &DebrisPreset::mAdditive, 0.5f},
        {kLight, &DebrisPreset::mAdditive, 1.0f},  {kSparks, &DebrisPreset::mAdditive, 1.0f},
        {kGasFire, &DebrisPreset::mTurb, 0.25f},   {kLight, &DebrisPreset::mTurb, 0.05f},
        {kSandDust, &DebrisPreset::mTurb, 0.02f},
    };
    // A pointer to member cannot be printed usefully, so each carries its name for the failure
    // message. A look field missing from this array would go unchecked, even with an entry in
    // nonZero.
    const struct {
        const char* name;
        float DebrisPreset::*field;
    } looks[] = {{"mSpin", &DebrisPreset::mSpin},       {"mFlutA", &DebrisPreset::mFlutA},
                 {"mFlutW", &DebrisPreset::mFlutW},     {"mStretch", &DebrisPreset::mStretch},
                 {"mExpand", &DebrisPreset::mExpand},   {"mTwinkle", &DebrisPreset::mTwinkle},
                 {"mAdditive", &DebrisPreset::mAdditive}, {"mTurb", &DebrisPreset::mTurb}};
    for (int row = 0; row < kDebrisMaterialCount; ++row) {
        for (const auto& look : looks) {
            // Zero stands unless an entry matches both row and field. For kLight and mTurb the
            // search finds 0.05, for kSolid and mTurb it finds nothing and expects 0.
            float expected = 0.0f;
            for (const Entry& e : nonZero) {
                if (e.row == row && e.field == look.field) {
                    expected = e.value;
                }
            }
            EXPECT_FLOAT_EQ(kDebrisPresets[row].*look.field, expected)
                << kExpectedRows[row].name << " " << look.name;
        }
    }
}

// Truncation sends everything between -1 and 1 to 0, where rounding down would turn -0.4 into -1.
// NaN gives 0, and huge or infinite values stop at plus or minus 1000000, because converting a
// float outside the range of int is undefined in C++; 3.0e9 is already beyond a 32-bit int.
TEST(MaterialIndex, TruncatesTowardZeroAsTheOptionLabelShows)
{
    const struct {
        float value;
        int index;
    } cases[] = {
        {0.0f, 0},  {0.4f, 0},   {0.99f, 0},  {1.0f, 1},    {1.7f, 1},     {2.5f, 2},
        {11.0f, 11}, {11.9f, 11}, {-0.4f, 0},   {-0.99f, 0},   {-1.5f, -1},
        {kNaN, 0},  {kInf, 1000000}, {-kInf, -1000000}, {3.0e9f, 1000000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MaterialIndex(c.value), c.index) << "value " << c.value;
    }
}

TEST(MaterialSelection, OnSwitchAndRowFollowTheMaterialValue)
{
    // The same row as kLeafPaper, passed as the automatic material in most cases.
    const int autoLeafPaper = 2;
    // Index 0 is off, index 1 and negative ones take the automatic row, and from 2 up the row is
    // the index minus 2, held to the table's last row: 5 gives row 3, while 40 gives 38 and ends
    // at row 9. So -0.6 truncates to 0 and is off, but -1.2 becomes -1 and is automatic. The
    // debris amount must exceed 0.001, and NaN in either value means off.
    const struct {
        float material;
        float debris;
        int automatic;
        bool on;
        int row;  // only checked when on
    } cases[] = {
        {0.0f, 1.0f, autoLeafPaper, false, 0},    // "None"
        {0.6f, 1.0f, autoLeafPaper, false, 0},    // shown as "None"
        {1.0f, 1.0f, autoLeafPaper, true, kLeafPaper},  // "Auto"
        {1.7f, 1.0f, autoLeafPaper, true, kLeafPaper},  // shown as "Auto"
        {1.0f, 1.0f, kSparks, true, kSparks},     // another effect's automatic material
        {2.0f, 1.0f, autoLeafPaper, true, kFragment},
        {3.0f, 0.35f, autoLeafPaper, true, kSolid},
        {5.0f, 0.5f, autoLeafPaper, true, kWater},
        {8.0f, 1.0f, autoLeafPaper, true, kLight},
        {11.0f, 1.0f, autoLeafPaper, true, kDigital},
        {11.6f, 1.0f, autoLeafPaper, true, kDigital},   // past the last label
        {40.0f, 1.0f, autoLeafPaper, true, kDigital},
        {kInf, 1.0f, autoLeafPaper, true, kDigital},
        {-0.6f, 1.0f, autoLeafPaper, false, 0},   // shown as "None"
        {-1.2f, 1.0f, autoLeafPaper, true, kLeafPaper}, // negative index: automatic
        {-7.0f, 1.0f, kSolid, true, kSolid},
        {1.0f, 1.0f, 12, true, kDigital},         // automatic material clamped into the table
        {1.0f, 1.0f, -3, true, kFragment},
        {4.0f, 0.001f, autoLeafPaper, false, 0},  // "Debris" at the threshold stays off
        {4.0f, 0.0011f, autoLeafPaper, true, kLeafPaper},
        {4.0f, 0.0f, autoLeafPaper, false, 0},
        {4.0f, kNaN, autoLeafPaper, false, 0},
        {kNaN, 1.0f, autoLeafPaper, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "material " << c.material << " debris " << c.debris
                                          << " automatic " << c.automatic);
        EXPECT_EQ(DebrisSwitchedOn(c.material, c.debris), c.on);
        // A case that is off has only a placeholder in its row column, so the row is compared just
        // for those switched on.
        if (c.on) {
            // SelectDebrisRow takes the whole index, so the raw option value goes through
            // MaterialIndex first, as in 11.6 to 11 to row 9.
            EXPECT_EQ(SelectDebrisRow(MaterialIndex(c.material), c.automatic), c.row);
        }
    }
}

// Two routes to one preset: index 1 takes the automatic row 2, and index 4 reaches it as 4 minus
// 2.
TEST(MaterialSelection, AutoSelectsTheSamePresetAsItsLabelledRow)
{
    const int autoRow = SelectDebrisRow(1, kLeafPaper);
    const int labelled = SelectDebrisRow(4, kLeafPaper);  // "Leaf Paper"
    // Stops here on a mismatch, as the shape check below speaks for both routes only when the rows
    // agree.
    ASSERT_EQ(autoRow, labelled);
    EXPECT_EQ(kDebrisPresets[autoRow].mShape, 2);
}

}  // namespace
