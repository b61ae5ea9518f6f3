import { Component } from 'react';

const pageStyle = {
  minHeight: '100vh',
  background: '#0f0f12',
  color: '#ff6b6b',
  padding: 32,
  fontFamily: 'monospace',
  boxSizing: 'border-box',
};
const headingStyle = { color: '#ff6b6b', margin: '0 0 16px 0' };
const detailStyle = {
  whiteSpace: 'pre-wrap',
  wordBreak: 'break-word',
  color: '#e8e8f0',
  background: '#1a1a22',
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
      <div style={pageStyle}>
        <h1 style={headingStyle}>Erreur React</h1>
        <pre style={detailStyle}>{describe(this.state.error)}</pre>
      </div>
    );
  }
}
