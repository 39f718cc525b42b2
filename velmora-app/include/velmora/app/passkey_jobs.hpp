#pragma once
// The passkey ceremonies as jobs of the blocking pool, each given the WebAuthn options the
// account service sent (its "sfida", any JSON value) and run with the build's passkey origin:
//
//   passkey_assert_job    request options to the authenticator's assertion ("asserzione");
//   passkey_register_job  creation options to the new credential ("credenziale").
//
// A failed ceremony gives its passkey_error_text, or, for a fault the user can act on (no passkey
// of the account here: "err.passkey.assente"; a service whose passkeys are not for this origin:
// "err.passkey.origine"), that user error, its detail written to the diagnostic log; a job that
// failed or was dropped gives its job failure text (blocking_job.hpp). The callers present
// them alike, passing a user error on as it is. Nothing is sent to the
// service here: the caller sends the finish request with a successful answer only.

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>
#include <velmora/app/blocking_job.hpp>

namespace velmora::app {

[[nodiscard]] Task<JobResult<nlohmann::json>> passkey_assert_job(
    boost::asio::any_io_executor blocking_pool, nlohmann::json options);

[[nodiscard]] Task<JobResult<nlohmann::json>> passkey_register_job(
    boost::asio::any_io_executor blocking_pool, nlohmann::json options);

}  // namespace velmora::app
