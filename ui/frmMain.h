#pragma once

#include "detect/cAutoComm.h"
#include "platform/Platform.h"
#include "platform/Timer.h"
#include "platform/Translatable.h"
#include "requests/RequestEngine.h"
#include "requests/WindowFields.h"
#include "serial/cComm.h"
#include "ui/MonitorBound.h"

#include <QWidget>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QComboBox;
class QPlainTextEdit;
class QPushButton;

namespace tq80 {

// The tool's working window: the port panel, the device panels and the
// traffic monitor. It owns the port object and the request engine, and lends
// the engine its fields by the controls' object names.
class frmMain : public QWidget, public WindowFields {
    Q_OBJECT

public:
    static constexpr int kClientWidth = 650;  // 9750 twips
    static constexpr int kClientHeight = 619; // 9285 twips

    explicit frmMain(Platform& platform, QWidget* parent = nullptr);
    ~frmMain() override;
    frmMain(const frmMain&) = delete;
    frmMain& operator=(const frmMain&) = delete;

    // Loads the window the first time, then shows it centred on the screen;
    // the load has finished before the window becomes visible.
    void Show();
    // Creates the owned objects, lists the ports and selects the remembered
    // port and bit rate. Runs once; later calls do nothing.
    void Load();
    // Closes the port and releases the owned objects. Runs once, from the
    // window's close or, failing that, from its destruction.
    void Unload();
    // Enables the port controls according to whether the port is open.
    void SetButtonState();

    bool isLoaded() const { return loaded_; }
    bool isUnloaded() const { return unloaded_; }

    RequestEngine& engine() { return engine_; }
    // The port object; null before the load and after the unload.
    cComm* comm() { return oComm.get(); }
    Timer& timer1() { return *Timer1; }
    // The detector; null after a run has ended.
    cAutoComm* detector() { return oAC.get(); }
    // timerPCComm, the receive polling timer lent to the port object.
    Timer& pollingTimer() { return *timerPCComm; }
    // The restart confirmation value the engine sends.
    std::uint16_t restartConfirmation() const { return restartCode_; }

    // A smaller bound lets tests reach the trimming without megabytes of text.
    void setMonitorBound(MonitorBound bound) { monitorBound_ = bound; }

    // --- WindowFields, by object name ---
    std::string text(std::string_view control) const override;
    void setText(std::string_view control, const std::string& text) override;
    int listPosition(std::string_view list) const override;
    bool selectListPosition(std::string_view list, int position) override;
    void appendToMonitor(const std::string& text) override;
    char decimalSeparator() const override;
    std::string translated(const char* context, const char* source) const override;
    // The same lookup for the layers that take one as a Translator.
    Translator translator() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void connectControls();
    QWidget* control(std::string_view name) const;
    template <typename T> T* controlAs(std::string_view name) const;

    void cmdOpenPort_Click();
    void cmdClosePort_Click();
    void Command23_Click();
    // The serial layer reported the open port gone; it is closed already.
    void oComm_DeviceGone();
    // The hidden detection button and the detector's events.
    void Command1_Click();
    void oAC_StartDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate);
    void oAC_EndDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate, bool isOK);
    void oAC_RecvData(ByteArray& outData, bool& isContinue);
    void oAC_AllOK();
    // Click, Change and Validate of the device bit-rate list.
    void bt_Guard();

    std::optional<int> storedPosition(const char* key);
    void storePosition(const char* key, int position);

    Platform& platform_;
    std::uint16_t restartCode_;
    RequestEngine engine_;
    std::unique_ptr<Timer> timerPCComm; // receive polling, lent to oComm
    std::unique_ptr<Timer> Timer1;      // the reply timer
    // The detector: idle from the load, replaced by each run, released by
    // the run's end. Declared after Timer1, which it borrows.
    std::unique_ptr<cAutoComm> oAC;
    std::unique_ptr<cComm> oComm;
    bool loaded_ = false;
    bool unloaded_ = false;
    // A detection run owns the port from the hidden button's click to AllOK.
    bool detecting_ = false;
    // The number of the port the user last opened, for the message that it
    // has gone.
    std::int32_t openedPort_ = 0;
    MonitorBound monitorBound_ = kMonitorBound;

    std::map<std::string, QWidget*, std::less<>> controls_;
    QComboBox* ComboPort = nullptr;
    QComboBox* Combt = nullptr;
    QComboBox* StopBit = nullptr;
    QComboBox* Parity = nullptr;
    QComboBox* bt = nullptr;
    QPushButton* cmdOpenPort = nullptr;
    QPushButton* cmdClosePort = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command23 = nullptr;
    QPlainTextEdit* txtMonitor = nullptr;
};

} // namespace tq80
