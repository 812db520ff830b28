// The host logger every part of the plugin writes to, set by TQInitPlugin.
#pragma once

#include "host/tq_logger.h"

extern ITQLogger* PluginLogger;

// Logging that tolerates a missing logger (before TQInitPlugin, or in unit tests that build
// an OFDInvoice without a host).
#define BT_LOG_ERROR(...) do { if (PluginLogger) PluginLogger->LogError(__VA_ARGS__); } while (0)
#define BT_LOG_INFO(...) do { if (PluginLogger) PluginLogger->LogInfo(__VA_ARGS__); } while (0)
#define BT_LOG_DEBUG(...) do { if (PluginLogger) PluginLogger->LogDebug(__VA_ARGS__); } while (0)
