/*
 * Supplies the texts for a job that threw or was cancelled; a fault not derived from
 * std::exception has no what() to quote.
 */
#include <velmora/app/blocking_job.hpp>

namespace velmora::app {

std::string job_fault_text(std::exception_ptr fault) {
    try {
        std::rethrow_exception(std::move(fault));
    } catch (const std::exception& error) {
        return std::string("lavoro terminato da un errore: ") + error.what();
    } catch (...) {
        return "lavoro terminato da un errore sconosciuto";
    }
}

std::string job_cancelled_text() {
    return "lavoro annullato";
}

}  // namespace velmora::app
