// The wave device on the multimedia waveaudio device.
#include "platform/win32/win32_wave_device.h"

#include <mmsystem.h>

#include "platform/utf8_path.h"

namespace sorvanel {
namespace {

constexpr wchar_t kWindowClass[] = L"SorvanelWaveDeviceNotify";

// A multimedia error code as the device's result; ErrorText names it.
WaveDeviceError MciError(MCIERROR code)
{
    // The numeric value is kept unchanged, so ErrorText can hand the code straight back to
    // mciGetErrorStringW.
    return static_cast<WaveDeviceError>(code);
}

}  // namespace

WaveDevice::Notification NotificationOfMciFlag(WPARAM flag)
{
    switch (flag) {
        case MCI_NOTIFY_SUCCESSFUL:
            return WaveDevice::Notification::Successful;
        case MCI_NOTIFY_SUPERSEDED:
            return WaveDevice::Notification::Superseded;
        case MCI_NOTIFY_ABORTED:
            return WaveDevice::Notification::Aborted;
        default:
            return WaveDevice::Notification::Failure;
    }
}

std::wstring MciQuoted(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}

// Creates the window that MM_MCINOTIFY is posted to. Until the last line stores this object in the
// window's user data, Procedure finds null there and passes every message, including those sent
// during creation, to DefWindowProcW.
Win32WaveDevice::Win32WaveDevice()
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = &Procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    RegisterClassW(&wc);  // fails harmlessly when a second device registered it
    window_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              wc.hInstance, nullptr);
    if (window_) SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Win32WaveDevice::~Win32WaveDevice()
{
    // The sink goes first, so a notification caused by the closes below reaches nobody.
    sink_ = nullptr;
    for (auto& [id, opened] : devices_) {
        // Closing comes before the delete, because the device may still hold its file open. The
        // error is dropped since a destructor has no one to report it to.
        static_cast<void>(Send(L"close " + opened.alias + L" wait"));
        DropOwnSource(opened);
    }
    if (window_) DestroyWindow(window_);
}

LRESULT CALLBACK Win32WaveDevice::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<Win32WaveDevice*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == MM_MCINOTIFY && self) {
        // MM_MCINOTIFY carries the device id in lParam and the MCI_NOTIFY flag in wParam.
        const int id = static_cast<int>(lParam);
        // A device closed since is not told about: its id may be handed out again.
        if (self->sink_ && self->devices_.count(id)) self->sink_(NotificationOfMciFlag(wParam), id);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Every command passes through here. A command without "wait" returns once started, and its end is
// announced only if the string contains "notify" and a window is given, so callers set both
// together.
WaveDeviceError Win32WaveDevice::Send(const std::wstring& command, bool notify)
{
    return MciError(mciSendStringW(command.c_str(), nullptr, 0, notify ? window_ : nullptr));
}

// The pointer leads into the map's entry and stays valid until that entry is erased; null means
// the id is not open.
const std::wstring* Win32WaveDevice::AliasOf(int deviceId) const
{
    const auto it = devices_.find(deviceId);
    return it == devices_.end() ? nullptr : &it->second.alias;
}

// Deletes only a temporary file written by Save; a file the device was opened on has ownsSource
// false and stays on disk. The emptied source puts a recording back to "not saved yet", so the
// next Save writes it again.
void Win32WaveDevice::DropOwnSource(Opened& device)
{
    if (device.ownsSource) DeleteFileW(device.source.c_str());
    device.ownsSource = false;
    device.source.clear();
}

// On failure deviceId is left as it was and no entry is added, so the caller has nothing to close.
WaveDeviceError Win32WaveDevice::Open(const std::string& element, int& deviceId)
{
    // The counter advances even when the open fails, so an alias is not reused: "sorvanel1", then
    // "sorvanel2".
    const std::wstring alias = L"sorvanel" + std::to_wstring(nextAlias_++);
    WaveDeviceError error = element.empty()
                                ? Send(L"open new type waveaudio alias " + alias + L" wait")
                                : Send(L"open " + MciQuoted(WideFromUtf8(element)) +
                                       L" type waveaudio alias " + alias + L" wait");
    if (error != kWaveOk) return error;
    // Only a new device gets a format; an opened file keeps the one it was recorded in.
    if (element.empty())
        error = Send(L"set " + alias +
                     L" bitspersample 8 channels 1 samplespersec 11025 format tag pcm wait");
    // Record's "to" position is read in this unit; without it toMs would count in whatever format
    // the device starts with.
    if (error == kWaveOk) error = Send(L"set " + alias + L" time format milliseconds wait");
    if (error != kWaveOk) {
        // The device is already open here, so a failed setting must close it or the alias would
        // stay in use.
        static_cast<void>(Send(L"close " + alias + L" wait"));
        return error;
    }
    // This id is the key in devices_ and the value that comes back in the notification's lParam.
    deviceId = static_cast<int>(mciGetDeviceIDW(alias.c_str()));
    devices_[deviceId] = {alias, element.empty() ? std::wstring() : WideFromUtf8(element), false};
    return kWaveOk;
}

WaveDeviceError Win32WaveDevice::Record(int deviceId, std::uint32_t toMs)
{
    const auto it = devices_.find(deviceId);
    if (it == devices_.end()) return MciError(MCIERR_INVALID_DEVICE_ID);
    // What the device saved before no longer holds its wave.
    if (it->second.ownsSource) DropOwnSource(it->second);
    // Returns as soon as recording starts; reaching toMs or being interrupted is reported through
    // the sink. The value is a position in the wave, not a length to add.
    return Send(L"record " + it->second.alias + L" to " + std::to_wstring(toMs) + L" notify", true);
}

WaveDeviceError Win32WaveDevice::PlayFromStart(int deviceId)
{
    const std::wstring* alias = AliasOf(deviceId);
    if (!alias) return MciError(MCIERR_INVALID_DEVICE_ID);
    return Send(L"play " + *alias + L" from 0 notify", true);
}

WaveDeviceError Win32WaveDevice::Stop(int deviceId)
{
    const std::wstring* alias = AliasOf(deviceId);
    if (!alias) return MciError(MCIERR_INVALID_DEVICE_ID);
    return Send(L"stop " + *alias + L" wait");
}

// An opened file is copied as it is. A recording is first written to a temporary file, which later
// saves copy again until Record discards it.
WaveDeviceError Win32WaveDevice::Save(int deviceId, const std::string& path)
{
    const auto it = devices_.find(deviceId);
    if (it == devices_.end()) return MciError(MCIERR_INVALID_DEVICE_ID);
    Opened& device = it->second;
    if (device.source.empty()) {
        wchar_t folder[MAX_PATH + 1] = {};
        wchar_t file[MAX_PATH + 1] = {};
        if (!GetTempPathW(MAX_PATH + 1, folder) || !GetTempFileNameW(folder, L"sor", 0, file))
            return MciError(MCIERR_FILE_NOT_SAVED);
        DeleteFileW(file);  // made empty by the call; the device writes it anew
        const WaveDeviceError error =
            Send(L"save " + device.alias + L" " + MciQuoted(file) + L" wait");
        // source is still empty on this path, so another Save starts over with a fresh temporary
        // name.
        if (error != kWaveOk) return error;
        device.source = file;
        device.ownsSource = true;
    }
    // FALSE lets the copy replace a file that already has this name.
    return CopyFileW(device.source.c_str(), WideFromUtf8(path).c_str(), FALSE)
               ? kWaveOk
               : MciError(MCIERR_FILE_NOT_SAVED);
}

WaveDeviceError Win32WaveDevice::Close(int deviceId)
{
    const std::wstring* alias = AliasOf(deviceId);
    if (!alias) return MciError(MCIERR_INVALID_DEVICE_ID);
    const WaveDeviceError error = Send(L"close " + *alias + L" wait");
    // The alias pointer leads into this entry, so the close command must be sent before the erase.
    // The entry goes even when the close fails, and a notification still queued for the id is then
    // ignored by Procedure.
    DropOwnSource(devices_[deviceId]);
    devices_.erase(deviceId);
    return error;
}

std::string Win32WaveDevice::ErrorText(WaveDeviceError code)
{
    wchar_t text[128] = {};
    if (!mciGetErrorStringW(code, text, 128))
        return "Unknown multimedia error " + std::to_string(code);
    return Utf8FromWide(text);
}

}  // namespace sorvanel
