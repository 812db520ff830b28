// The host logger every part of the plugin writes to, set by TQInitPlugin.
#pragma once

#include "host/tq_logger.h"

extern ITQLogger* PluginLogger;

// Logging that tolerates a missing logger (before TQInitPlugin, or in unit tests that build
// an OFDInvoice without a host). A line the logger would drop is not formatted.
#define BT_LOG_ERROR(...)                                                                                \
  do {                                                                                                   \
    if (PluginLogger && PluginLogger->IsEnabled(ITQLogger::kError)) PluginLogger->LogError(__VA_ARGS__); \
  } while (0)
#define BT_LOG_INFO(...)                                                                               \
  do {                                                                                                 \
    if (PluginLogger && PluginLogger->IsEnabled(ITQLogger::kInfo)) PluginLogger->LogInfo(__VA_ARGS__); \
  } while (0)
#define BT_LOG_DEBUG(...)                                                                                \
  do {                                                                                                   \
    if (PluginLogger && PluginLogger->IsEnabled(ITQLogger::kDebug)) PluginLogger->LogDebug(__VA_ARGS__); \
  } while (0)
