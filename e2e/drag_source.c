/* A small window at the screen's top left that offers the files named on its command line for dragging,
 * or with --text first, the rest of the line as plain text. */
#include <gtk/gtk.h>

/* Turns the command line into a NULL-terminated array, then hands it to whichever drop target asks
   for the data. The array is filled before the main loop starts and only read afterwards. */
static gchar** uris;
static gboolean as_text;

/* Runs when a target requests the data. As text, only the first argument is sent, or an empty
   string without one. */
static void on_drag_data_get(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data, guint info, guint time,
                             gpointer user_data) {
    if (as_text)
        gtk_selection_data_set_text(data, uris[0] ? uris[0] : "", -1);
    else
        gtk_selection_data_set_uris(data, uris);
}

static gboolean on_mapped(GtkWidget* widget, GdkEvent* event, gpointer user_data) {
    /* Tells a reader of the output that the window is mapped and a drag can begin. */
    g_print("ready\n");
    return FALSE;
}

int main(int argc, char** argv) {
    /* Comes before the arguments are read, as it strips GTK's own options from them. */
    gtk_init(&argc, &argv);
    as_text = argc > 1 && g_str_equal(argv[1], "--text");
    /* At most argc - 1 entries are filled, so the last stays NULL and ends the list. Paths must be
       absolute for g_filename_to_uri. */
    uris = g_new0(gchar*, argc);
    for (int i = as_text ? 2 : 1, n = 0; i < argc; i++, n++)
        uris[n] = as_text ? g_strdup(argv[i]) : g_filename_to_uri(argv[i], NULL, NULL);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag-source");
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    /* A label has no window of its own to receive button presses; the event box does. */
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("files"));
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY);
    if (as_text)
        gtk_drag_source_add_text_targets(box);
    else
        gtk_drag_source_add_uri_targets(box);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), NULL);
    g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
