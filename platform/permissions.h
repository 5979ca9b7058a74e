#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

// Access checks the screens make before using a device. Qt 6.4 has no permission API, and a Linux
// desktop grants device access to every program of the user, so the system backend says Granted;
// tests install one that gives the other answers. GUI thread only.
namespace Permissions {

// Bluetooth is access alone (finding and connecting to others); BluetoothAdvertise adds being
// found, which only the advertising side asks for.
enum class Device { Microphone, Camera, Bluetooth, BluetoothAdvertise };
enum class Status { Undetermined, Granted, Denied };

using Answer = std::function<void(Status)>;

class Backend {
public:
    virtual ~Backend() = default;
    virtual Status status(Device device) = 0;
    // Asks the user; `answer` runs later on the GUI thread, never inside this call.
    virtual void request(Device device, Answer answer) = 0;
};

Status status(Device device);
// `answer` is dropped when `context` is destroyed before the answer arrives.
void request(Device device, QObject* context, Answer answer);

// Test seam: replaces the backend; nullptr returns to the system's.
void install(std::unique_ptr<Backend> replacement);

} // namespace Permissions
