// Stand-ins for what Linux lacks of the original platform live in this folder: the secret store,
// system notifications, device permissions, the desktop opener, and the logging category they share.
