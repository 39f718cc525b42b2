#pragma once
// reply_outcome: answers a disk command's call with the command's outcome, once: null for a
// command that gives nothing back, its value written as JSON (records with their keys in
// declared order), or its error string as it stands.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <velmora/desktop/call.hpp>

namespace velmora::commands {

void reply_outcome(desktop::Reply& reply, const std::expected<void, std::string>& outcome);

template <class T>
void reply_outcome(desktop::Reply& reply, const std::expected<T, std::string>& outcome) {
    if (outcome) {
        reply.succeed_ordered(nlohmann::ordered_json(*outcome));
    } else {
        reply.fail(outcome.error());
    }
}

}  // namespace velmora::commands
