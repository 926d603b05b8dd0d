// Runs a session MCP server over a recording browser for a client in another process: prints
// {"port":..,"token":".."} on one line, serves until its standard input ends, then prints the
// browser calls it saw as a JSON array on one line. The main thread plays the UI thread.
#include "u_fakebrowser.h"
#include "u_json.h"
#include "u_mcpserver.h"
#include "u_uiqueue.h"

#include <atomic>
#include <iostream>
#include <thread>

int main() {
    tsr::TManualUiQueue ui;
    tsr::test::TRecordingBrowser browser;
    browser.CurrentUrl = "https://example.org/";
    browser.OnEvalJs = [](const std::string& AScript) { return AScript == "6*7" ? "42" : "null"; };
    // A 1x1 PNG.
    browser.Screenshot = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGNQSFgAAAHEASFiX4r9AAAAAElFTkSuQmCC";

    std::atomic<bool> inputEnded{false};
    {
        tsr::TSessionMcpServer server(&browser, ui);
        tsr::TJson hello = tsr::TJson::object();
        hello["port"] = server.Port();
        hello["token"] = server.Token();
        std::cout << tsr::JsonText(hello) << std::endl;

        std::thread reader([&] {
            std::string line;
            while (std::getline(std::cin, line)) {
            }
            inputEnded = true;
        });
        while (!inputEnded)
            ui.PumpUntil([&] { return inputEnded.load(); }, 1000);
        reader.join();
    }
    std::cout << tsr::JsonText(browser.Calls()) << std::endl;
    return browser.OffUiThreadCalls() == 0 ? 0 : 1;
}
