/* The embedded mesh node's exported functions. Texts are NUL-terminated UTF-8 (a null pointer is
 * an empty text) and copied before a call returns. Every text result is newly allocated JSON,
 * never null, released with TRXFree exactly once. Every function may be called from any thread
 * and blocks it until its operation is done. */
#ifndef KAVRI_MESH_NODE_TRX_H
#define KAVRI_MESH_NODE_TRX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int64_t TRXStart(const char* stateFolder, const char* hostName, const char* role, const char* name,
                 const char* pairing);
char* TRXStatus(int64_t handle);
char* TRXDiagnostics(int64_t handle);
char* TRXConnect(int64_t handle, const char* hostID);
char* TRXLogin(int64_t handle);
char* TRXLoginWithKey(int64_t handle, const char* authKey);
char* TRXLogout(int64_t handle);
void TRXClose(int64_t handle);
void TRXFree(char* text);
char* TRXLaunch(int64_t handle, const char* hostID);
int64_t TRXPendingLaunches(int64_t handle);

#ifdef __cplusplus
}
#endif

#endif
