#pragma once

class ImageCache;
class Navigator;
class ServiceClient;
class SettingsStore;

// What a screen needs from outside itself, wired once by the kiosk (or by a test).
struct AppContext {
    SettingsStore& settings;
    ServiceClient& service;
    Navigator& navigator;
    ImageCache& images;
};
