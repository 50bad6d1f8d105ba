import QtQuick
import QtQuick.Layouts
import Pelorin

// The service blocks with sample texts, in both looks.
Rectangle {
    color: Theme.window
    implicitWidth: 600
    implicitHeight: column.implicitHeight + 40

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: 560
        spacing: 8
        ProtectionNoticeBlock {
            Layout.fillWidth: true
            headline: qsTr("Защита снята: служба Пелорина остановилась с ошибкой")
            body: qsTr("Защита снята: служба Пелорина остановилась с ошибкой") + "\n\n"
                  + qsTr("Трафик идёт напрямую, без VPN.") + "\n"
                  + "  1. " + qsTr("Перезапустите службу:") + " sudo systemctl restart pelorin-daemon\n"
                  + "  2. " + qsTr("Причину сбоя покажет:") + " journalctl -u pelorin-daemon -n 50"
        }
        ServiceStateBlock {
            Layout.fillWidth: true
            kind: "noService"
            title: qsTr("Служба Пелорина не запущена")
            guidance: qsTr("запустите её:") + " sudo systemctl start pelorin-daemon."
        }
        ServiceStateBlock {
            Layout.fillWidth: true
            compact: true
            kind: "noAccess"
            title: qsTr("Нет доступа к службе")
            guidance: qsTr("добавьте пользователя в группу pelorin") + " (sudo adduser $USER pelorin)."
        }
    }
}
