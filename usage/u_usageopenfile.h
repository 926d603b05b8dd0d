// An open log file as both systems read it: through a stream without its own buffer, so
// reads go straight into the caller's. Internal to the usage unit's per-system listings.
#pragma once

#include "u_error.h"
#include "u_usage.h"

#include <fstream>

namespace tsr {

class TRealOpenFile : public IUsageOpenFile {
public:
    explicit TRealOpenFile(const std::filesystem::path& APath) {
        FStream.rdbuf()->pubsetbuf(nullptr, 0); // reads go straight into our buffer
        FStream.open(APath, std::ios::binary);
        if (!FStream)
            throw TError("cannot open " + APath.string());
    }
    std::int64_t Size() override {
        FStream.clear();
        FStream.seekg(0, std::ios::end);
        const auto end = FStream.tellg();
        if (end < 0)
            throw TError("cannot find the size");
        return static_cast<std::int64_t>(end);
    }
    std::string Read(std::int64_t AOffset, std::int64_t ACount) override {
        std::string buf(static_cast<std::size_t>(ACount), '\0');
        FStream.clear();
        FStream.seekg(AOffset);
        FStream.read(buf.data(), ACount);
        if (FStream.bad())
            throw TError("read failed");
        buf.resize(static_cast<std::size_t>(FStream.gcount()));
        return buf;
    }

private:
    std::ifstream FStream;
};

} // namespace tsr
