/*
 * Accepts a drive as exactly one letter and a colon, from E to Z in either case, and stores it in
 * upper case: "e:" becomes E, while "C:", "E" and "E:\" are refused. The JSON reader checks the
 * token kind first, then applies the same parse.
 */
#include <velmora/app/json_reasons.hpp>
#include <velmora/commands/disk_access/drive.hpp>

namespace velmora::commands {

std::optional<Drive> Drive::parse(std::string_view text) {
    if (text.size() != 2 || text[1] != ':') return std::nullopt;
    char letter = text[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'E' || letter > 'Z') return std::nullopt;
    return Drive(letter);
}

Read<Drive> DriveLetter::read(JsonCursor& cursor) {
    if (cursor.peek().kind != cp_client::JsonTokenKind::String) {
        return std::unexpected(read_mismatch(cursor, expected));
    }
    auto drive = Drive::parse(cursor.text(cursor.next()));
    if (!drive) return std::unexpected(app::invalid_value_reason("string", expected));
    return std::move(*drive);
}

}  // namespace velmora::commands
