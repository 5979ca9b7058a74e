#include "platform/gattlink.h"

#include <QTimer>

namespace Gatt {
namespace {
// This build has no Bluetooth stack behind it: scans fail and no controller can be made, so the
// panel shows its no-adapter and no-scan texts instead of waiting.
class NoRadioDiscovery : public Discovery {
public:
    using Discovery::Discovery;
    void start(int) override
    {
        QTimer::singleShot(0, this, [this] { emit error(); });
    }
    void stop() override {}
    bool active() const override { return false; }
};

class NoRadio : public Backend {
public:
    bool lowEnergySupported() override { return false; }
    Discovery* discovery(QObject* parent) override { return new NoRadioDiscovery(parent); }
    Central* central(const Device&, QObject*) override { return nullptr; }
    Peripheral* peripheral(QObject*) override { return nullptr; }
};

std::unique_ptr<Backend>& installed()
{
    static std::unique_ptr<Backend> current;
    return current;
}
}

Backend& backend()
{
    std::unique_ptr<Backend>& current = installed();
    if (!current)
        current = std::make_unique<NoRadio>();
    return *current;
}

void install(std::unique_ptr<Backend> replacement)
{
    installed() = std::move(replacement);
}

} // namespace Gatt
