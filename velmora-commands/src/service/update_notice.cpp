/*
 * Decides which update notice to show from the server's answer, the running version and the
 * version the user has postponed. The result is one of three states: up to date, available or
 * mandatory. The last two carry the server's version, address and note, while the first leaves
 * them empty.
 */
#include <velmora/app/app_context.hpp>
#include <velmora/commands/records/json_text.hpp>
#include <velmora/commands/service/update_notice.hpp>
#include <velmora/commands/service/version_order.hpp>
#include <velmora/state/utf8_text.hpp>

namespace velmora::commands {
namespace {

bool is_blank(std::string_view text) {
    return state::trim_white_space(text).empty();
}

bool running_below(std::string_view version) {
    return compare_versions(app::kVersion, version) == std::strong_ordering::less;
}

UpdateNotice announcing(std::string stato, const cp_client::VersioneResp& answer) {
    return UpdateNotice{std::move(stato), answer.ultima, answer.url, answer.nota};
}

}  // namespace

UpdateNotice update_up_to_date() {
    return UpdateNotice{"aggiornata", "", "", ""};
}

std::string serialize_update_notice(const UpdateNotice& notice) {
    return record_text(nlohmann::ordered_json(notice));
}

UpdateNotice decide_update_notice(const cp_client::VersioneResp& answer,
                                  std::string_view postponed) {
    // Without a latest version or an address there is nothing to offer, so even a mandatory
    // minimum is not announced.
    if (is_blank(answer.ultima) || is_blank(answer.url)) return update_up_to_date();
    // This test comes before the postponed one, so putting an update off cannot hide a mandatory
    // one. Running 1.0.0 with a minimum of 1.1.0 is mandatory whatever was postponed.
    if (!is_blank(answer.minima) && running_below(answer.minima))
        return announcing("obbligatoria", answer);
    if (!running_below(answer.ultima)) return update_up_to_date();
    // Postponing 1.3.0 hides 1.3.0 and anything older, and 1.4.0 is announced again. An empty
    // value reads as 0.0.0 and so hides nothing that gets this far.
    if (compare_versions(postponed, answer.ultima) != std::strong_ordering::less)
        return update_up_to_date();
    return announcing("disponibile", answer);
}

}  // namespace velmora::commands
