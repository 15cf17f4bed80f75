// File > "Remote Viewing..." through the program: the dialog's rules, then a browser's request
// answered from the running camera.
// GLib's headers before Qt's, whose keywords they use as names.
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <gtest/gtest.h>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <future>

#include "app/cindral_app.h"
#include "app/main_frame.h"
#include "app/remote_viewing_dlg.h"
#include "app_test_support.h"
#include "capture/live_session.h"
#include "jpeg/jpeg_codec.h"
#include "platform/key_store.h"
#include "settings/settings_store.h"
#include "web/web_auth.h"
#include "web/web_server.h"

namespace {

uint16_t FreePort() {
    GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
    g_socket_bind(socket, any, TRUE, nullptr);
    GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
    const uint16_t port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_object_unref(any);
    g_object_unref(loopback);
    g_object_unref(socket);
    return port;
}

// The body of a GET, from another thread: the server runs on this thread's event loop.
std::string FetchWhileServing(const std::string& url) {
    auto body = std::async(std::launch::async, [url] {
        SoupSession* session = soup_session_new_with_options("timeout", 30, nullptr);
        SoupMessage* message = soup_message_new("GET", url.c_str());
        GBytes* bytes = soup_session_send_and_read(session, message, nullptr, nullptr);
        std::string text;
        if (bytes && soup_message_get_status(message) == 200) {
            gsize size = 0;
            const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            text.assign(data, size);
        }
        if (bytes) g_bytes_unref(bytes);
        g_object_unref(message);
        g_object_unref(session);
        return text;
    });
    WaitUntil([&] { return body.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }, 60000);
    return body.get();
}

TEST(RemoteViewing, TheDialogKeepsTheOpenNetworkShutUntilItIsSafeAndTheServerShowsTheCamera) {
    ScopedEnvironment cameras("CINDRAL_TEST_CAMERAS", kBallCamera);
    TempFolder program;
    const auto settings_file = program.Path() / "config" / "Cindral.reg";
    ChooseBallCamera(settings_file, kSavingOff);  // nothing stored: viewers get an encode of their own
    CCindralApp app(QString::fromStdString(program.Folder()), settings_file);
    ASSERT_TRUE(app.InitInstance());
    CMainFrame* frame = app.MainFrame();
    EXPECT_EQ(frame->WebServer(), nullptr);  // off by default
    const uint16_t port = FreePort();

    int confirmations = 0;
    ModalWatcher watcher([&](QWidget* modal) {
        auto* dialog = qobject_cast<CRemoteViewingDlg*>(modal);
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(dialog->EnabledCheck()->isChecked());
        dialog->EnabledCheck()->setChecked(true);
        dialog->PortSpin()->setValue(port);
        // All networks: a QR code for a phone, and no start without a password.
        dialog->AllNetworksRadio()->setChecked(true);
        EXPECT_TRUE(dialog->Address().startsWith("https://")) << dialog->Address().toStdString();
        EXPECT_FALSE(dialog->QrLabel()->pixmap().isNull());
        dialog->accept();
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(dialog->ProblemLabel()->text().isEmpty());
        // Plain HTTP there must be confirmed.
        dialog->UserEdit()->setText("viewer");
        dialog->PasswordEdit()->setText("open sesame");
        dialog->InsecureCheck()->setChecked(true);
        dialog->SetConfirmer([&](QWidget*) {
            ++confirmations;
            return false;
        });
        dialog->accept();
        EXPECT_TRUE(dialog->isVisible());
        // This computer only, with the password kept.
        for (QRadioButton* radio : dialog->findChildren<QRadioButton*>()) {
            if (radio != dialog->AllNetworksRadio()) radio->setChecked(true);
        }
        EXPECT_EQ(dialog->Address(), QStringLiteral("http://127.0.0.1:%1/").arg(port));
        dialog->accept();
    });
    frame->CommandAction(CMainFrame::kCommandRemoteViewing)->trigger();
    EXPECT_EQ(confirmations, 1);
    ASSERT_NE(frame->WebServer(), nullptr);
    EXPECT_EQ(frame->WebServer()->Url(), "http://127.0.0.1:" + std::to_string(port) + "/");
    EXPECT_TRUE(VerifyPassword("open sesame", frame->RemoteViewing().password_hash));

    // Kept, without the password itself.
    {
        CKeyStore store(settings_file);
        RemoteViewingSettings saved;
        LoadRemoteViewingSettings(store, saved);
        EXPECT_EQ(saved, frame->RemoteViewing());
        EXPECT_EQ(store.ExportText().find("open sesame"), std::string::npos);
    }
    // A password is asked for on loopback too, once one is set; the live picture is the camera's.
    const std::string page = FetchWhileServing(frame->WebServer()->Url());
    EXPECT_EQ(page, "");  // 401
    const std::string snapshot =
        FetchWhileServing("http://viewer:open%20sesame@127.0.0.1:" + std::to_string(port) + "/snapshot.jpg");
    JpegCodec codec;
    BMP_File picture;
    ASSERT_TRUE(codec.DecodeJpeg(reinterpret_cast<const uint8_t*>(snapshot.data()),
                                 static_cast<uint32_t>(snapshot.size()), picture));
    EXPECT_EQ(picture.GetWidth(), 160);
    EXPECT_GT(frame->View()->Session()->ViewerFrames().EncodeCount(), 0);
    frame->close();
}

TEST(RemoteViewing, EveryChoiceHasItsOwnLetterAndCopySaysItCopiedTheAddressForAMoment) {
    CRemoteViewingDlg dialog(RemoteViewingSettings{}, QString(), nullptr);
    QStringList texts;
    for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
        if (button->parentWidget()->inherits("QDialogButtonBox")) continue;  // OK and Cancel: Enter and Escape
        texts << button->text();
    }
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->buddy() != nullptr && !label->buddy()->inherits("QLabel")) texts << label->text();
    }
    EXPECT_GE(texts.size(), 7) << texts.join('|').toStdString();
    EXPECT_EQ(QStringList(), MnemonicProblems(texts));

    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    // What "All networks" exposes is said in whole: the wrapped note has all its lines.
    const QList<QLabel*> notes = dialog.findChildren<QLabel*>();
    const auto note =
        std::find_if(notes.begin(), notes.end(), [](QLabel* label) { return label->text().contains("VPN"); });
    ASSERT_NE(note, notes.end());
    EXPECT_GE((*note)->height(), (*note)->heightForWidth((*note)->width()));
    QApplication::clipboard()->clear();
    QTest::mouseClick(dialog.CopyButton(), Qt::LeftButton);
    EXPECT_EQ(dialog.Address(), QApplication::clipboard()->text());
    EXPECT_EQ(QString("Copied"), dialog.CopyButton()->text());
    EXPECT_TRUE(WaitUntil([&] { return dialog.CopyButton()->text() != "Copied"; }, 4000));
}

TEST(RemoteViewing, QrCodesHoldTheAddress) {
    int width = 0;
    const std::vector<bool> modules = QrCodeModules("https://192.168.1.20:8642/", width);
    EXPECT_GE(width, 21);
    EXPECT_EQ(modules.size(), static_cast<size_t>(width * width));
    // The three finder patterns: dark corners.
    EXPECT_TRUE(modules[0]);
    EXPECT_TRUE(modules[width - 1]);
    EXPECT_TRUE(modules[static_cast<size_t>(width - 1) * width]);
}

}  // namespace
