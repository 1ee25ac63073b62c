#ifndef VANTREL_UPDATER_H
#define VANTREL_UPDATER_H
/* C interface of libvantrel_updater. Requests and responses are NUL-terminated UTF-8 JSON texts. */

#ifdef __cplusplus
extern "C" {
#endif

/** Runs one request; returns a new response text, never null. Release it with vantrel_update_free. */
char* vantrel_update_call(const char* request);
/** Releases a text returned by vantrel_update_call; null is ignored. */
void vantrel_update_free(char* response);
/** Start-up hook handling for the launcher, before the user interface starts. Never fails. */
void vantrel_update_bootstrap(void);

#ifdef __cplusplus
}
#endif

#endif
