// The page path: ProcessFile turns a request under "/webagent" into a file for the server to send
// (a plain file unchanged, a template rendered with SNMP data, or an error page), with the request
// headers, the language directory, remote-device requests and the user's rights on the data
// groups. Paths are host paths as the server hands them.
#ifndef ZRV_WEBAGENT_PAGE_H
#define ZRV_WEBAGENT_PAGE_H

#include <map>
#include <string>

#include "qelo.h"

uint32_t ProcessFile(EXTENSION_CONTROL_BLOCK *ecb);

void NormalizePath(const char *source, std::string &out);
std::string GetErrorPage(const std::string &path, int messageId);
bool IsTemplateFile(const std::string &path);
bool IsTPFFile(const std::string &path);
bool DirectoryExists(const std::string &path);
void TemporaryDirectory(const std::string &root);
void GetBaseDirectory(char *buffer);
void GetBaseTemplateDirectory(std::string &out);
void GetDevicePath(const std::string &device, std::string &path);

// Request headers.
bool GetHttpHeader(EXTENSION_CONTROL_BLOCK *ecb, std::string &out);
bool GetHttpVariable(const std::string &block, const std::string &name, std::string &value, bool toLineEnd);
// Accept-Language weights, walked from the highest down; equal weights keep header order.
using LanguageWeights = std::multimap<double, std::string, std::greater<double>>;
bool GetLanguageId(EXTENSION_CONTROL_BLOCK *ecb, LanguageWeights &weights);
bool ParseAcceptLanguage(const std::string &value, LanguageWeights &weights);
void LanguageDirectory(std::string &directory, EXTENSION_CONTROL_BLOCK *ecb);
void GetLanguagePath(EXTENSION_CONTROL_BLOCK *ecb, std::string &path);

// Remote-device requests and rights.
bool IsRemote(EXTENSION_CONTROL_BLOCK *ecb, std::string &path, std::string &host, std::string &community,
              int &timeout, int &retries);
bool UserAuthorized(EXTENSION_CONTROL_BLOCK *ecb, std::string &community, bool remote);

// The page lock; re-entrant, since the server's form processing of a page sent under it calls
// back into the agent's exported tags on the same thread.
void LockPages();
void UnlockPages();

#endif
