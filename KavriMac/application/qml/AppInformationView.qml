import QtQuick
import QtQuick.Layouts

// The About sheet's first page: what the product is, which version runs, what happens to the
// user's data, the outside services, help, and the way to the licences.
InfoList {
    id: page
    signal openNotices(var notices)
    title: kavri.l("앱 정보 및 개인정보")

    InfoSection {
        header: kavri.l("카브리")
        InfoText { text: kavri.l("내 Mac과 iPad를 잇는 원격 데스크톱") }
        InfoText { objectName: "aboutVersion"; secondary: true; text: kavri.l("버전 %@", [kavri.version]) }
    }
    InfoSection {
        header: kavri.l("화면과 입력")
        InfoText { text: kavri.l("화면, 키보드·트랙패드 입력과 전사한 문장은 암호화된 연결로 본인의 기기에 전달됩니다. 카브리는 이 내용을 자체 서버에 저장하지 않습니다.") }
    }
    InfoSection {
        header: kavri.l("연결과 기기 정보")
        InfoText { text: kavri.l("로그인과 기기 연결에는 Tailscale을 사용합니다. Tailscale은 연결을 제공하기 위해 계정·기기·네트워크 정보와 진단 로그를 처리할 수 있습니다.") }
        InfoLink { title: kavri.l("Tailscale 개인정보 처리방침"); address: kavri.meshPrivacyAddress }
    }
    InfoSection {
        header: kavri.l("마이크와 음성 인식")
        InfoText { text: kavri.l("마이크와 음성 인식은 전사 버튼을 사용할 때 허용을 요청합니다. 기기 내 음성 인식을 사용할 수 없으면 Apple의 음성 인식 서비스가 사용될 수 있습니다.") }
        InfoLink { title: kavri.l("Apple 개인정보 처리방침"); address: kavri.platformPrivacyAddress }
    }
    InfoSection {
        header: kavri.l("클립보드")
        InfoText { text: kavri.l("Mac 앱이 켜져 있으면 Mac에서 복사한 텍스트를 최근 50개까지 기억했다가, 암호화된 연결로 iPad·iPhone에 보내요. 긴 텍스트는 앞부분만 보내요. Mac 앱을 끄거나 로그아웃하면 Mac의 기록은 사라져요.") }
        InfoText { text: kavri.l("비밀번호 관리자처럼 숨김·임시 항목으로 표시한 내용은 기록하지 않아요. iPad·iPhone의 클립보드는 붙여넣기 버튼을 누를 때만 읽어요.") }
    }
    InfoSection {
        header: kavri.l("이 기기에 저장되는 정보")
        InfoText { text: kavri.l("연결에 필요한 기기 자격 정보와 선택한 Mac, 화면·트랙패드·패널 설정을 저장합니다.") }
        InfoText { text: kavri.l("iPad·iPhone에는 클립보드 기록이 최근 50개까지 저장되고, 고정한 항목은 이와 별도로 남아요. 이 기록은 iCloud나 컴퓨터 백업에 포함되지 않고, 로그아웃하면 지워져요.") }
    }
    InfoSection {
        header: kavri.l("지원")
        InfoLink { title: kavri.l("사용법 및 Mac 앱 다운로드"); address: kavri.supportAddress }
        InfoLink { title: kavri.l("카브리 개인정보 처리방침"); address: kavri.productPrivacyAddress }
    }
    InfoSection {
        NavigationRow {
            objectName: "openSourceLink"
            title: kavri.l("오픈 소스 사용권")
            onClicked: page.openNotices(kavri.notices())
        }
    }
    Item { implicitHeight: 10 }
}
