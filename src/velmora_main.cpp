// velmora: the application. Serves its interface on loopback, opens it in the browser and keeps
// running (with its tray stand-in) until "Esci" or SIGINT/SIGTERM.

#include <velmora/app/desktop_main.hpp>
#include <velmora/commands/invoke_handler.hpp>

int main() {
    return velmora::app::desktop_main(velmora::commands::invoke_handler);
}
