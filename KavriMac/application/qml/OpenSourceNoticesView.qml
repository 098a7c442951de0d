import QtQuick
import QtQuick.Layouts

// The licences, in the order of the notices file; a page per licence.
InfoList {
    id: page
    property var notices: []
    signal openNotice(var notice)
    title: kavri.l("오픈 소스 사용권")

    InfoSection {
        InfoText {
            objectName: "noticesMissing"
            visible: page.notices.length === 0
            text: kavri.l("사용권 정보를 불러오지 못했습니다.")
        }
        Repeater {
            model: page.notices
            NavigationRow {
                objectName: "notice-" + modelData.id
                title: modelData.name
                detail: modelData.version
                onClicked: page.openNotice(modelData)
            }
        }
    }
    Item { implicitHeight: 10 }
}
