#pragma once

#include "app/accountpage.h"
#include "core/chatclient.h"
#include "tests/support/chatclienttestaccess.h"
#include "tests/support/modal.h"
#include "tests/support/profile.h"
#include "tests/support/testserver.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include <memory>

// A sign-in page on a client of its own, started from the environment the way `zendra run`
// starts it against the test server. Failures reach the page while signed out, as the main
// window routes them.
struct SignInPage {
    TempProfile profile;
    ChatClient client;
    ChatClientTestAccess access{client};
    QSignalSpy failed{&client, &ChatClient::failed};
    std::unique_ptr<AccountPage> page;

    explicit SignInPage(const TestServer& server, const QString& caFile = QString())
        : SignInPage(server.host(), QString::number(server.port()), caFile.isEmpty() ? server.caFile() : caFile)
    {
    }
    SignInPage(const QString& host, const QString& port, const QString& caFile)
    {
        const auto set = [](const char* name, const QString& value) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value.toUtf8());
        };
        set("ZENDRA_SERVER_HOST", host);
        set("ZENDRA_SERVER_PORT", port);
        set("ZENDRA_CA_FILE", caFile);
        page = std::make_unique<AccountPage>(client);
        qunsetenv("ZENDRA_SERVER_HOST");
        qunsetenv("ZENDRA_SERVER_PORT");
        qunsetenv("ZENDRA_CA_FILE");
        QObject::connect(&client, &ChatClient::failed, page.get(), [this](const QString& text) {
            if (client.uid().isEmpty())
                page->showError(text);
        });
    }

    template<class T = QWidget>
    T* widget(const char* name) const
    {
        return page->findChild<T*>(QString::fromLatin1(name));
    }
    QLineEdit* field(const char* name) const { return widget<QLineEdit>(name); }
    QPushButton* button(const char* name) const { return widget<QPushButton>(name); }
    QString status() const { return widget<QLabel>("authStatus")->text(); }
    bool busy() const { return !widget<QGroupBox>("accountCard")->isEnabled(); }
    void type(const QString& identity, const QString& password) const
    {
        field("identity")->setText(identity);
        field("password")->setText(password);
    }
    // Answers the server confirmation a test server always asks (it is not the default one).
    bool confirmServer()
    {
        answerMessageBox(QStringLiteral("切换服务器"));
        return page->configure();
    }
};
