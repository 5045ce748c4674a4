// Windows Credential Manager: one generic credential per entry, kept for this user on this
// machine. The secret is stored as UTF-16 (without terminator), the form that the system's own
// tools show for generic credentials.

// windows.h must come first: wincred.h relies on its types.
#include <windows.h>

#include <wincred.h>

#include <cstring>
#include <string>

#include "asr/credential_store.h"
#include "common/error.h"
#include "common/text.h"
#include "common/win_text.h"

namespace sonorive {

namespace {

// The documented limit since Windows 7 (5 * 512 bytes); mingw-w64's header still has the older
// 512.
constexpr size_t MAX_BLOB_BYTES = 5 * 512;

// The entry name is converted once to UTF-16 and used as the credential's target name on every
// call.
class WindowsCredentialStore final : public CredentialStore {
  public:
    explicit WindowsCredentialStore(const std::string& entry) : target_(to_wide(entry)) {}

    std::optional<std::string> read() override {
        PCREDENTIALW cred = nullptr;
        // A missing credential is not an error; read returns nothing.
        if (!CredReadW(target_.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
            const DWORD code = GetLastError();
            if (code == ERROR_NOT_FOUND) {
                return std::nullopt;
            }
            throw Error("无法读取 Windows 凭据管理器中的 Access Token：" +
                        last_error_message(code));
        }
        const DWORD size = cred->CredentialBlobSize;
        // An odd byte count cannot hold whole UTF-16 units. For example, 7 bytes is rejected,
        // while 10 bytes gives 5 units.
        if (size % sizeof(wchar_t) != 0) {
            CredFree(cred);
            throw Error("Windows 凭据管理器中的 Access Token 内容无效");
        }
        std::wstring wide(size / sizeof(wchar_t), L'\0');
        // The size check keeps memcpy from being called on a blob that may be null when it is
        // empty.
        if (size > 0) {
            std::memcpy(wide.data(), cred->CredentialBlob, size);
        }
        CredFree(cred);
        std::string secret = from_wide(wide);
        // Only the wide copy is wiped. The returned UTF-8 string is not.
        SecureZeroMemory(wide.data(), wide.size() * sizeof(wchar_t));
        return secret;
    }

    void write(std::string_view secret) override {
        // Invalid UTF-8 is rejected before conversion, so nothing lossy is ever stored.
        if (!is_valid_utf8(secret)) {
            throw Error("Access Token 不是有效的 UTF-8 文本");
        }
        std::wstring wide = to_wide(secret);
        const size_t bytes = wide.size() * sizeof(wchar_t);
        // With the 2560-byte limit and 2-byte wchar_t, at most 1280 UTF-16 units fit, which is the
        // number the message reports.
        if (bytes > MAX_BLOB_BYTES) {
            SecureZeroMemory(wide.data(), bytes);
            throw Error("Access Token 太长，Windows 凭据管理器最多保存 " +
                        std::to_string(MAX_BLOB_BYTES / sizeof(wchar_t)) + " 个 UTF-16 字符");
        }
        CREDENTIALW cred{};
        cred.Type = CRED_TYPE_GENERIC;
        cred.TargetName = target_.data();
        cred.CredentialBlobSize = static_cast<DWORD>(bytes);
        cred.CredentialBlob = reinterpret_cast<LPBYTE>(wide.data());
        // Kept for this user on this machine. It persists across logons but does not roam with the
        // profile.
        cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
        std::wstring user = L"Sonorive";
        cred.UserName = user.data();
        const BOOL ok = CredWriteW(&cred, 0);
        // The error code is taken right after the call, before the wipe.
        const DWORD code = GetLastError();
        SecureZeroMemory(wide.data(), bytes);
        if (!ok) {
            throw Error("无法把 Access Token 保存到 Windows 凭据管理器：" +
                        last_error_message(code));
        }
    }

    void remove() override {
        // Deleting a credential that does not exist counts as success, matching the store's
        // contract.
        if (!CredDeleteW(target_.c_str(), CRED_TYPE_GENERIC, 0)) {
            const DWORD code = GetLastError();
            if (code == ERROR_NOT_FOUND) {
                return;
            }
            throw Error("无法从 Windows 凭据管理器删除 Access Token：" + last_error_message(code));
        }
    }

  private:
    std::wstring target_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store(const std::string& entry_name,
                                                              CredentialStoreLimits) {
    return std::make_unique<WindowsCredentialStore>(entry_name);
}

}  // namespace sonorive
