#include "u_instancerequest.h"

#include "u_program.h"

#include <filesystem>
#include <nlohmann/json.hpp>

namespace tsr {

const char* const kInstanceAnswer = "ok\n";

std::string EncodeInstanceRequest(const TInstanceRequest& ARequest) {
    const nlohmann::json j = {{"args", ARequest.Args}, {"cwd", ARequest.WorkDir}};
    // dump() escapes line breaks inside strings, so the request stays one line.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<TInstanceRequest> DecodeInstanceRequest(std::string_view ALine) {
    if (!ALine.empty() && ALine.back() == '\n')
        ALine.remove_suffix(1);
    if (ALine.size() > TInstanceTuning::MaxRequestBytes)
        return std::nullopt;
    const nlohmann::json j = nlohmann::json::parse(ALine, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::nullopt;
    const auto args = j.find("args");
    const auto cwd = j.find("cwd");
    if (args == j.end() || !args->is_array() || cwd == j.end() || !cwd->is_string())
        return std::nullopt;
    TInstanceRequest r;
    r.WorkDir = cwd->get<std::string>();
    if (!std::filesystem::path(r.WorkDir).is_absolute())
        return std::nullopt;
    for (const auto& a : *args) {
        if (!a.is_string())
            return std::nullopt;
        r.Args.push_back(a.get<std::string>());
    }
    return r;
}

std::string InstanceSocketName(const std::string& ADisplay) {
    std::string name = TProgram::AppName;
    if (ADisplay.empty())
        return name;
    name += '-';
    for (const char c : ADisplay) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        name += keep ? c : '_';
    }
    return name;
}

} // namespace tsr
