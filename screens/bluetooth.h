#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;

// Moving one link between two nearby devices over Bluetooth LE: one side advertises, the other
// scans and picks it, both users compare a code, then the link travels sealed.
namespace Bluetooth {

class Radio;

// Every wait of a transfer; tests shorten them.
struct Intervals {
    int operationMs = 120000;
    int discoveryMs = 20000;
    int idleReadMs = 180;
    int completionMs = 350;
};

class Panel : public QWidget {
    Q_OBJECT
public:
    // An empty link receives.
    Panel(QWidget* parent, QString link);
    ~Panel() override;

    void start(bool advertise);
    void stop();

    Intervals intervals;

signals:
    // The received link on the receiver, empty on the sender.
    void transferred(const QString& value);

private:
    void makeRadio(bool advertise, int generation);
    void fitPeerList();

    QString m_link;
    QPointer<Radio> m_radio;
    QLabel* m_status = nullptr;
    QPushButton* m_scan = nullptr;
    QPushButton* m_advertise = nullptr;
    QListWidget* m_peers = nullptr;
    QPushButton* m_connect = nullptr;
    QPushButton* m_confirm = nullptr;
    int m_generation = 0;
};

// Whether this machine can look for nearby devices at all.
bool available();
// The nearby-devices dialog without a link: the link received, or empty when cancelled.
QString receive(QWidget* parent);
// The dialog with `link`; shows nothing for a link that may not travel nearby.
void share(QWidget* parent, const QString& link);

} // namespace Bluetooth
