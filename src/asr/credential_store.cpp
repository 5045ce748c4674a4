/*
 * Keeps one process-wide token store behind a mutex. token_credential_store builds the system
 * store on first use and hands out shared owners. set_token_credential_store swaps it, and a null
 * swap makes the next lookup build a fresh system store.
 */
#include "asr/credential_store.h"

#include <mutex>
#include <utility>

namespace sonorive {

const char* const TOKEN_CREDENTIAL_ENTRY = "Sonorive/doubao_access_token";

namespace {

std::mutex& store_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<CredentialStore>& current_store() {
    static std::shared_ptr<CredentialStore> store;
    return store;
}

}  // namespace

std::shared_ptr<CredentialStore> token_credential_store() {
    std::lock_guard<std::mutex> lock(store_mutex());
    auto& store = current_store();
    if (!store) {
        store = make_system_credential_store(TOKEN_CREDENTIAL_ENTRY);
    }
    return store;
}

std::shared_ptr<CredentialStore> set_token_credential_store(
    std::shared_ptr<CredentialStore> store) {
    std::lock_guard<std::mutex> lock(store_mutex());
    // Holders of the previous store keep it alive through their shared_ptr.
    auto previous = std::exchange(current_store(), std::move(store));
    return previous;
}

}  // namespace sonorive
