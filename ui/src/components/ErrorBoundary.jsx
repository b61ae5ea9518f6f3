import { Component } from 'react';

const pageStyle = {
  minHeight: '100vh',
  padding: 32,
  fontFamily: 'monospace',
  boxSizing: 'border-box',
};
const headingStyle = { margin: '0 0 16px 0' };
const detailStyle = {
  whiteSpace: 'pre-wrap',
  wordBreak: 'break-word',
  padding: 16,
  borderRadius: 8,
  margin: 0,
};

function describe(error) {
  const isError = error instanceof Error;
  const message = isError ? error.message : '';
  const stack = isError ? (error.stack ?? '') : '';
  return `${message}\n\n${stack}`;
}

/** Replaces the whole interface with an error page once drawing fails. */
export class ErrorBoundary extends Component {
  constructor(props) {
    super(props);
    this.state = { caught: false, error: null };
  }

  static getDerivedStateFromError(error) {
    return { caught: true, error };
  }

  render() {
    if (!this.state.caught) return this.props.children;
    return (
      <div style={pageStyle} className="bg-korvane-crash-page text-korvane-crash-title">
        <h1 style={headingStyle} className="text-korvane-crash-title">
          Erreur React
        </h1>
        <pre style={detailStyle} className="bg-korvane-crash-detail text-korvane-crash-text">
          {describe(this.state.error)}
        </pre>
      </div>
    );
  }
}
