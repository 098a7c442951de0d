import QtQuick
import QtQuick.Window

// The application's one window: titled with the product name, showing HostView.
Window {
    id: window
    objectName: "mainWindow"
    title: kavri.l("카브리")
    color: "#0b1026"
    minimumWidth: 600
    minimumHeight: 600
    width: 720
    height: Math.max(600, hostView.implicitHeight)
    visible: true

    HostView {
        id: hostView
        anchors.fill: parent
    }
}
