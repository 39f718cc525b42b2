/*
 * Checks how a call's arguments become typed values, and the exact reason given when they do not.
 * Most tests write the arguments as JSON source inside a raw frame, because a parsed object could
 * not show a repeated key. The type tags, such as U8 or List<Text>, choose the conversion, and
 * each read gives either the value or an unexpected reason. The last test takes the other route,
 * with an empty frame and arguments already parsed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <velmora/commands/command_table.hpp>

namespace velmora::commands::arguments_test {
namespace {

// The arguments of a call whose frame carried `args` as written.
CallArguments arguments(const std::string& args) {
    // The parsed arguments are left empty and only the frame's text carries `args`, so a value
    // that is read must have come from the raw text.
    desktop::Call call{"prova", nlohmann::json::object(), desktop::Reply({}, 1),
                       R"({"id":1,"cmd":"prova","args":)" + args + "}"};
    return CallArguments(call);
}

// Reads one value under the key "v". `value` is JSON source, so a string needs its own quotes: "1"
// is a number and "\"1\"" a text.
template <class R>
Read<typename R::type> read(const std::string& value) {
    return arguments(R"({"v":)" + value + "}").get<R>("v");
}

TEST(ArgumentsTest, NumbersAreTakenWithinTheirTypesRangeOnly) {
    EXPECT_EQ(read<U8>("255"), 255);
    EXPECT_EQ(read<U64>("18446744073709551615"), 18446744073709551615ULL);
    EXPECT_EQ(read<U32>("4294967295"), 4294967295U);
    // An integer outside the range is an invalid value, while anything else is an invalid type.
    // 18446744073709551616, one above the largest u64, fits no integer and is parsed as floating
    // point, hence the second kind of reason.
    const std::pair<Read<std::uint64_t>, std::string> refused[] = {
        {read<U8>("256"), "invalid value: integer, expected u8"},
        {read<U8>("-1"), "invalid value: integer, expected u8"},
        {read<U32>("4294967296"), "invalid value: integer, expected u32"},
        {read<U64>("-1"), "invalid value: integer, expected u64"},
        {read<U64>("1.5"), "invalid type: floating point, expected u64"},
        {read<U64>("18446744073709551616"), "invalid type: floating point, expected u64"},
        {read<U64>(R"("1")"), "invalid type: string, expected u64"},
        {read<U64>("true"), "invalid type: boolean, expected u64"},
    };
    for (const auto& [got, reason] : refused) EXPECT_EQ(got, std::unexpected(reason));
}

TEST(ArgumentsTest, AReasonNamesTheTypeFoundAndNeverItsValue) {
    // Values that hold "segreto" must yield only their kind, map, sequence or string, so that a
    // reason can be shown without giving away what was sent.
    const std::pair<std::string, std::string> cases[] = {
        {"null", "invalid type: null, expected a string"},
        {"5", "invalid type: integer, expected a string"},
        {"-5", "invalid type: integer, expected a string"},
        {"0.5", "invalid type: floating point, expected a string"},
        {"false", "invalid type: boolean, expected a string"},
        {R"({"password":"segreto"})", "invalid type: map, expected a string"},
        {R"(["segreto"])", "invalid type: sequence, expected a string"},
    };
    for (const auto& [value, reason] : cases) {
        EXPECT_EQ(read<Text>(value), std::unexpected(reason)) << value;
    }
    EXPECT_EQ(read<Bool>(R"("segreto")"),
              std::unexpected("invalid type: string, expected a boolean"));
}

TEST(ArgumentsTest, ListsTakeEveryElementOrFailAtTheFirstBadOne) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(read<List<Text>>(R"(["a","é\u0001"])"), (Names{"a", "é\x01"}));
    EXPECT_EQ(read<List<Text>>("[]"), Names{});
    // One bad element refuses the whole list: "a" is not returned on its own, and the reason is
    // the element's, without its position.
    EXPECT_EQ(read<List<Text>>(R"(["a",3,"b"])"),
              std::unexpected("invalid type: integer, expected a string"));
    EXPECT_EQ(read<List<Text>>(R"("a")"),
              std::unexpected("invalid type: string, expected a sequence"));
}

TEST(ArgumentsTest, AnOptionalIsAbsentWhenMissingOrNullAndStillTyped) {
    // Missing and null both read as absent, but a value of the wrong type is still an error and
    // does not fall back to absent. The plain Bool at the end shows that the same missing key
    // fails without Optional.
    const auto args = arguments(R"({"nullo":null,"vero":true,"testo":"x"})");
    using Flag = Read<std::optional<bool>>;
    EXPECT_EQ(args.get<Optional<Bool>>("mancante"), Flag(std::nullopt));
    EXPECT_EQ(args.get<Optional<Bool>>("nullo"), Flag(std::nullopt));
    EXPECT_EQ(args.get<Optional<Bool>>("vero"), Flag(true));
    EXPECT_EQ(args.get<Optional<Bool>>("testo"),
              std::unexpected("invalid type: string, expected a boolean"));
    EXPECT_EQ(args.get<Bool>("mancante"), std::unexpected("missing field `mancante`"));
}

TEST(ArgumentsTest, ANullableMustBeSentButMayBeNull) {
    // Differs from Optional only for a key that was not sent: "mancante" is an error here, while
    // null still reads as absent.
    const auto args = arguments(R"({"nullo":null,"numero":7,"testo":"x"})");
    using Count = Read<std::optional<std::uint64_t>>;
    EXPECT_EQ(args.get<Nullable<U64>>("nullo"), Count(std::nullopt));
    EXPECT_EQ(args.get<Nullable<U64>>("numero"), Count(7));
    EXPECT_EQ(args.get<Nullable<U64>>("mancante"), std::unexpected("missing field `mancante`"));
    EXPECT_EQ(args.get<Nullable<U64>>("testo"),
              std::unexpected("invalid type: string, expected u64"));
}

TEST(ArgumentsTest, OnlyTheExactCloudTextIsTheCloudSpace) {
    // Letter case and spaces count, and any other text falls back to "local". Only the type can
    // make the read fail, as with the number 1.
    const std::pair<std::string, std::string> cases[] = {
        {R"("cloud")", "cloud"}, {R"("Cloud")", "local"}, {R"("cloud ")", "local"},
        {R"("")", "local"},      {R"("local")", "local"}, {R"("x")", "local"},
    };
    for (const auto& [value, space] : cases) EXPECT_EQ(read<Space>(value), space) << value;
    EXPECT_EQ(read<Space>("1"), std::unexpected("invalid type: integer, expected a string"));
}

// The defaulted equality lets a read result be compared directly with an expected pair.
struct Pair {
    std::string name;
    std::uint64_t size = 0;
    bool operator==(const Pair&) const = default;
};

// Stops at the first field that fails, so with both fields missing the reason names `name`.
Read<Pair> read_pair(const Fields& fields) {
    auto name = fields.get<Text>("name");
    if (!name) return std::unexpected(name.error());
    auto size = fields.get<U64>("size");
    if (!size) return std::unexpected(size.error());
    return Pair{*name, *size};
}

TEST(ArgumentsTest, KeysAreExactAndARepeatFailsAtEveryDepth) {
    using PairRecord = Record<Pair, read_pair>;
    // The order of the keys does not matter, and the unknown key "x" is ignored.
    EXPECT_EQ(read<PairRecord>(R"({"size":7,"x":1,"name":"a"})"), (Pair{"a", 7}));
    EXPECT_EQ(read<PairRecord>(R"({"Name":"a","size":7})"),
              std::unexpected("missing field `name`"));
    EXPECT_EQ(read<PairRecord>(R"({"name":"a","size":7,"name":"b"})"),
              std::unexpected("duplicate field `name`"));
    // The repeat sits in the second element, and its reason becomes that of the whole list.
    EXPECT_EQ(read<List<PairRecord>>(R"([{"name":"a","size":1},{"name":"b","size":2,"size":3}])"),
              std::unexpected("duplicate field `size`"));
    EXPECT_EQ(read<PairRecord>("[]"), std::unexpected("invalid type: sequence, expected a map"));

    // At the top level the repeat spoils only its own key: "v" is refused, while "w" still reads
    // as 2.
    const auto args = arguments(R"({"v":1,"w":2,"v":3})");
    EXPECT_EQ(args.get<U8>("v"), std::unexpected("duplicate field `v`"));
    EXPECT_EQ(args.get<U8>("w"), 2);
}

TEST(ArgumentsTest, ACallMadeInTheProcessReadsItsParsedArguments) {
    // With no frame text to read, the values come from the parsed object in the call.
    desktop::Call call{"prova", {{"name", "Disco"}, {"n", 3}}, desktop::Reply({}, 1), ""};
    const CallArguments args(call);
    EXPECT_EQ(args.get<Text>("name"), "Disco");
    EXPECT_EQ(args.get<U8>("n"), 3);
}

}  // namespace
}  // namespace velmora::commands::arguments_test
