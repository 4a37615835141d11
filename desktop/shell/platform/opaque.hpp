#pragma once
// The platform's object types as the shell's interface names them: declared here without their
// libraries' headers, which only the shell's own files include. Outside the shell a pointer of
// one of these types is opaque: it can be held and handed back to the shell, nothing more.

typedef struct _GBytes GBytes;
typedef struct _GVariant GVariant;
typedef struct _GdkEventButton GdkEventButton;
typedef struct _GtkAccelGroup GtkAccelGroup;
typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitNavigationAction WebKitNavigationAction;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebsiteDataManager WebKitWebsiteDataManager;
